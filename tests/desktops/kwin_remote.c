/* A test's remote client of KWin, KDE Plasma's compositor, run as KWin's own
 * user: input through KWin's fake-input protocol, and the windows, with the
 * requests a task bar makes, through Plasma's window management. It prints
 * "ready", then does one command a line from descriptor 3 and answers each
 * with "ok" (or "failed: WHY"):
 *
 *     key CODE 1|0          an evdev key code pressed or released
 *     move X Y              the pointer to a point of the screen
 *     button CODE 1|0       a pointer button (evdev code: 272 is the left one)
 *     windows               a line for each window, before the "ok":
 *                           "window PID X Y WIDTH HEIGHT STATE APP_ID|TITLE"
 *     close PID             the window of that process closed, as a task bar does
 *     minimize PID          minimized
 *     maximize PID          maximized
 *     restore PID           minimized no more, as its task bar entry's click does
 *     activate PID          made the active window, raised above the others
 *
 * It ends at the end of its input.
 *
 *     kwin_remote
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"
#include "plasma-window-management-client-protocol.h"

#define MAX_WINDOWS 64

struct window {
    struct org_kde_plasma_window *handle;
    int pid, x, y, width, height;
    unsigned state;
    char title[256], app_id[256];
};

static struct org_kde_kwin_fake_input *fake_input;
static struct org_kde_plasma_window_management *management;
static unsigned management_version;
static struct window windows[MAX_WINDOWS];

static void copy_text(char *to, size_t size, const char *from)
{
    snprintf(to, size, "%s", from ? from : "");
}

static void global(void *data, struct wl_registry *registry, uint32_t name,
                   const char *interface, uint32_t version)
{
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0)
        fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface,
                                      version < 4 ? version : 4);
    else if (strcmp(interface, org_kde_plasma_window_management_interface.name) == 0) {
        management_version = version < 16 ? version : 16;
        management = wl_registry_bind(registry, name, &org_kde_plasma_window_management_interface,
                                      management_version);
    }
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data, (void)registry, (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

/* A window's events: what a task bar learns of it. */
static void title_changed(void *data, struct org_kde_plasma_window *w, const char *title)
{
    (void)w;
    copy_text(((struct window *)data)->title, sizeof ((struct window *)data)->title, title);
}

static void app_id_changed(void *data, struct org_kde_plasma_window *w, const char *app_id)
{
    (void)w;
    copy_text(((struct window *)data)->app_id, sizeof ((struct window *)data)->app_id, app_id);
}

static void state_changed(void *data, struct org_kde_plasma_window *w, uint32_t flags)
{
    (void)w;
    ((struct window *)data)->state = flags;
}

static void ignore_int(void *data, struct org_kde_plasma_window *w, int32_t value)
{
    (void)data, (void)w, (void)value;
}

static void ignore_text(void *data, struct org_kde_plasma_window *w, const char *text)
{
    (void)data, (void)w, (void)text;
}

static void ignore(void *data, struct org_kde_plasma_window *w)
{
    (void)data, (void)w;
}

static void unmapped(void *data, struct org_kde_plasma_window *w)
{
    struct window *window = data;
    org_kde_plasma_window_destroy(w);
    memset(window, 0, sizeof *window);
}

static void parent_window(void *data, struct org_kde_plasma_window *w,
                          struct org_kde_plasma_window *parent)
{
    (void)data, (void)w, (void)parent;
}

static void geometry(void *data, struct org_kde_plasma_window *w, int32_t x, int32_t y,
                     uint32_t width, uint32_t height)
{
    struct window *window = data;
    (void)w;
    window->x = x;
    window->y = y;
    window->width = (int)width;
    window->height = (int)height;
}

static void pid_changed(void *data, struct org_kde_plasma_window *w, uint32_t pid)
{
    (void)w;
    ((struct window *)data)->pid = (int)pid;
}

static void application_menu(void *data, struct org_kde_plasma_window *w, const char *service,
                             const char *path)
{
    (void)data, (void)w, (void)service, (void)path;
}

/* By name, for the same reason. */
static const struct org_kde_plasma_window_listener window_listener = {
    .title_changed = title_changed,
    .app_id_changed = app_id_changed,
    .state_changed = state_changed,
    .virtual_desktop_changed = ignore_int,
    .themed_icon_name_changed = ignore_text,
    .unmapped = unmapped,
    .initial_state = ignore,
    .parent_window = parent_window,
    .geometry = geometry,
    .icon_changed = ignore,
    .pid_changed = pid_changed,
    .virtual_desktop_entered = ignore_text,
    .virtual_desktop_left = ignore_text,
    .application_menu = application_menu,
    .activity_entered = ignore_text,
    .activity_left = ignore_text,
    .resource_name_changed = ignore_text,
};

static void watch(struct org_kde_plasma_window *handle)
{
    for (int i = 0; i < MAX_WINDOWS; ++i)
        if (!windows[i].handle) {
            windows[i].handle = handle;
            org_kde_plasma_window_add_listener(handle, &window_listener, &windows[i]);
            return;
        }
    org_kde_plasma_window_destroy(handle);
}

/* New windows, by number before version 13, by uuid from then on. */
static void show_desktop_changed(void *data, struct org_kde_plasma_window_management *m,
                                 uint32_t state)
{
    (void)data, (void)m, (void)state;
}

static void window_by_id(void *data, struct org_kde_plasma_window_management *m, uint32_t id)
{
    (void)data;
    if (management_version < 13)
        watch(org_kde_plasma_window_management_get_window(m, id));
}

static void stacking_order(void *data, struct org_kde_plasma_window_management *m,
                           struct wl_array *ids)
{
    (void)data, (void)m, (void)ids;
}

static void stacking_order_uuid(void *data, struct org_kde_plasma_window_management *m,
                                const char *uuids)
{
    (void)data, (void)m, (void)uuids;
}

static void window_by_uuid(void *data, struct org_kde_plasma_window_management *m, uint32_t id,
                           const char *uuid)
{
    (void)data, (void)id;
    watch(org_kde_plasma_window_management_get_window_by_uuid(m, uuid));
}

/* By name: a later release's protocol has more events, which come only at
 * the later versions this client does not bind. */
static const struct org_kde_plasma_window_management_listener management_listener = {
    .show_desktop_changed = show_desktop_changed,
    .window = window_by_id,
    .stacking_order_changed = stacking_order,
    .stacking_order_uuid_changed = stacking_order_uuid,
    .window_with_uuid = window_by_uuid,
};

static struct window *window_of(int pid)
{
    for (int i = 0; i < MAX_WINDOWS; ++i)
        if (windows[i].handle && windows[i].pid == pid)
            return &windows[i];
    return NULL;
}

/* The state's flag set (or, with on 0, cleared). */
static void set_state(int pid, uint32_t flag, int on, const char **why)
{
    struct window *window = window_of(pid);
    if (!window)
        *why = "no window of that process";
    else
        org_kde_plasma_window_set_state(window->handle, flag, on ? flag : 0);
}

static void list_windows(void)
{
    for (int i = 0; i < MAX_WINDOWS; ++i)
        if (windows[i].handle)
            printf("window %d %d %d %d %d %u %s|%s\n", windows[i].pid, windows[i].x, windows[i].y,
                   windows[i].width, windows[i].height, windows[i].state, windows[i].app_id,
                   windows[i].title);
}

/* One command; NULL if done, or why not. */
static const char *run(const char *line)
{
    char verb[16];
    int a = 0, b = 0;
    const char *why = NULL;
    const int words = sscanf(line, "%15s %d %d", verb, &a, &b);
    if (words == 3 && strcmp(verb, "key") == 0)
        org_kde_kwin_fake_input_keyboard_key(fake_input, (uint32_t)a, (uint32_t)b);
    else if (words == 3 && strcmp(verb, "move") == 0)
        org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_int(a),
                                                        wl_fixed_from_int(b));
    else if (words == 3 && strcmp(verb, "button") == 0)
        org_kde_kwin_fake_input_button(fake_input, (uint32_t)a, (uint32_t)b);
    else if (words == 1 && strcmp(verb, "windows") == 0)
        list_windows();
    else if (words == 2 && strcmp(verb, "close") == 0) {
        struct window *window = window_of(a);
        if (window)
            org_kde_plasma_window_close(window->handle);
        else
            why = "no window of that process";
    } else if (words == 2 && strcmp(verb, "minimize") == 0)
        set_state(a, ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED, 1, &why);
    else if (words == 2 && strcmp(verb, "restore") == 0)
        set_state(a, ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED, 0, &why);
    else if (words == 2 && strcmp(verb, "maximize") == 0)
        set_state(a, ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MAXIMIZED, 1, &why);
    else if (words == 2 && strcmp(verb, "activate") == 0)
        set_state(a, ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE, 1, &why);
    else
        why = "unknown command";
    return why;
}

int main(void)
{
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "kwin_remote: cannot connect to the compositor\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    /* KWin 6 takes clients a moment before it offers all its interfaces,
     * and announces each as it comes. */
    const struct timespec pause = {0, 50 * 1000 * 1000};
    for (int tries = 0; tries < 200; ++tries) {
        if (wl_display_roundtrip(display) < 0 || (fake_input && management))
            break;
        nanosleep(&pause, NULL);
    }
    if (!fake_input || !management) {
        fprintf(stderr, "kwin_remote: the compositor offers no %s\n",
                !fake_input ? "fake input" : "window management");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake_input, "MarvolaSol's tests", "input for the tests");
    org_kde_plasma_window_management_add_listener(management, &management_listener, NULL);
    wl_display_roundtrip(display);
    printf("ready\n");
    fflush(stdout);

    FILE *commands = fdopen(3, "r");
    char line[256];
    while (commands && fgets(line, sizeof line, commands)) {
        wl_display_roundtrip(display); /* what the windows did meanwhile */
        const char *why = run(line);
        wl_display_roundtrip(display);
        if (why)
            printf("failed: %s\n", why);
        else
            printf("ok\n");
        fflush(stdout);
    }
    wl_display_disconnect(display);
    return 0;
}
