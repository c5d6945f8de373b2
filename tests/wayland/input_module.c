/* A test-only weston module: a seat with a keyboard and a pointer whose
 * events come from a FIFO, and a report of the windows on screen. Headless
 * weston has no input device of its own, and the packaged tools cannot
 * inject any, so the tests drive the program through this.
 *
 * weston --modules=/path/to/marvola-input.so, with the environment:
 *   MARVOLA_INPUT_FIFO    commands, one a line:
 *                           key CODE 1|0       evdev key code, pressed or released
 *                           move X Y           pointer to output coordinates
 *                           button CODE 1|0    evdev button code
 *                           windows SERIAL     write the report (below)
 *                           close              ask every window to close
 *                           hide               take every window out of its layer, as a
 *                                              minimized one is: shown nowhere, it gets
 *                                              no frame events
 *                           show               put them back
 *                           ping               ping every window's client
 *                           ping-and-die       the same, the pings sent, then weston ends at
 *                                              once, as in a crash: each client finds an
 *                                              event in its queue and a closed connection
 *                           resize W H         ask every window to take that size
 *                           place X Y          put every window's top left corner there
 *   MARVOLA_INPUT_REPORT  rewritten whole on "windows": the serial on the
 *                         first line, then a line per window:
 *                         TITLE<TAB>X<TAB>Y<TAB>WIDTH<TAB>HEIGHT<TAB>APP_ID
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <libweston/libweston.h>
#include <libweston/version.h>

/* Weston 10 (Debian 12) and 14 or later (Debian 13, testing): 14 took the
 * desktop library into libweston, gave positions a type of their own, and
 * moves views between layers with one call. (WESTON_VERSION_AT_LEAST holds
 * only within one major version.) */
#define WESTON_14_OR_LATER (WESTON_VERSION_MAJOR >= 14)
#if WESTON_14_OR_LATER
#include <libweston/desktop.h>
#else
#include <libweston-desktop/libweston-desktop.h>
#endif
/* Weston 16 (testing) hands input to the compositor as event structs, made
 * by public init functions, and has no absolute motion call of its own. (Seen
 * in 16; a 15 without the structs fails to build here rather than crash.) */
#define WESTON_INPUT_EVENTS (WESTON_VERSION_MAJOR >= 15)

/* Exported by libweston, but declared only in its internal headers. */
void weston_seat_init(struct weston_seat *seat, struct weston_compositor *compositor,
		      const char *seat_name);
int weston_seat_init_pointer(struct weston_seat *seat);
int weston_seat_init_keyboard(struct weston_seat *seat, struct xkb_keymap *keymap);
#if WESTON_INPUT_EVENTS
void notify_key(struct weston_key_event *event);
void notify_motion(struct weston_pointer_motion_event *event);
void notify_button(struct weston_pointer_button_event *event);
#else
void notify_key(struct weston_seat *seat, const struct timespec *time, uint32_t key,
		enum wl_keyboard_key_state state, enum weston_key_state_update update_state);
#if WESTON_14_OR_LATER
void notify_motion_absolute(struct weston_seat *seat, const struct timespec *time,
			    struct weston_coord_global pos);
#else
void notify_motion_absolute(struct weston_seat *seat, const struct timespec *time, double x,
			    double y);
#endif
void notify_button(struct weston_seat *seat, const struct timespec *time, int32_t button,
		   enum wl_pointer_button_state state);
#endif
void notify_pointer_frame(struct weston_seat *seat);

/* Where the view's top left corner is on the screen. */
static void
position_of(struct weston_view *view, int *x, int *y)
{
#if WESTON_14_OR_LATER
	struct weston_coord_global point = weston_view_get_pos_offset_global(view);

	*x = (int)point.c.x;
	*y = (int)point.c.y;
#else
	*x = (int)view->geometry.x;
	*y = (int)view->geometry.y;
#endif
}

static void
move_view(struct weston_view *view, double x, double y)
{
#if WESTON_14_OR_LATER
	struct weston_coord_global point = {.c = {.x = x, .y = y}};

	weston_view_set_position(view, point);
#else
	weston_view_set_position(view, (float)x, (float)y);
#endif
}

static void
move_pointer(struct weston_seat *seat, struct timespec *time, double x, double y)
{
#if WESTON_INPUT_EVENTS
	struct weston_coord_global point = {.c = {.x = x, .y = y}};
	struct weston_pointer_motion_event event;

	weston_pointer_motion_event_init(&event, time, seat, WESTON_POINTER_MOTION_ABS, &point,
					 NULL, NULL);
	notify_motion(&event);
#elif WESTON_14_OR_LATER
	struct weston_coord_global point = {.c = {.x = x, .y = y}};

	notify_motion_absolute(seat, time, point);
#else
	notify_motion_absolute(seat, time, x, y);
#endif
}

static void
press_key(struct weston_seat *seat, struct timespec *time, uint32_t key, int down)
{
	enum wl_keyboard_key_state state =
		down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED;
#if WESTON_INPUT_EVENTS
	struct weston_key_event event;

	weston_key_event_init(&event, time, seat, key, state, STATE_UPDATE_AUTOMATIC);
	notify_key(&event);
#else
	notify_key(seat, time, key, state, STATE_UPDATE_AUTOMATIC);
#endif
}

static void
press_button(struct weston_seat *seat, struct timespec *time, int button, int down)
{
	enum wl_pointer_button_state state =
		down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED;
#if WESTON_INPUT_EVENTS
	struct weston_pointer_button_event event;

	weston_pointer_button_event_init(&event, time, seat, (uint32_t)button, state);
	notify_button(&event);
#else
	notify_button(seat, time, button, state);
#endif
}

/* layer NULL takes the view out of every layer. */
static void
move_to_layer(struct weston_view *view, struct weston_layer *layer)
{
#if WESTON_14_OR_LATER
	weston_view_move_to_layer(view, layer ? &layer->view_list : NULL);
#else
	if (layer) {
		weston_layer_entry_insert(&layer->view_list, &view->layer_link);
	} else {
		weston_view_damage_below(view);
		weston_layer_entry_remove(&view->layer_link);
	}
	weston_view_geometry_dirty(view);
#endif
}

static struct weston_compositor *compositor;
static struct weston_seat seat;
static char pending[4096];
static size_t pending_length;
static const char *report_path;

static void
write_report(const char *serial)
{
	char temporary[4096];
	struct weston_view *view;
	const char *app_id;
	FILE *report;

	snprintf(temporary, sizeof temporary, "%s.new", report_path);
	report = fopen(temporary, "w");
	if (!report)
		return;
	fprintf(report, "%s\n", serial);
	wl_list_for_each(view, &compositor->view_list, link) {
		struct weston_desktop_surface *window =
			weston_surface_get_desktop_surface(view->surface);
		const char *title;
		int x, y;

		if (!window || !weston_surface_is_mapped(view->surface))
			continue;
		title = weston_desktop_surface_get_title(window);
		app_id = weston_desktop_surface_get_app_id(window);
		position_of(view, &x, &y);
		fprintf(report, "%s\t%d\t%d\t%d\t%d\t%s\n", title ? title : "", x, y,
			view->surface->width, view->surface->height, app_id ? app_id : "");
	}
	fclose(report);
	rename(temporary, report_path);
}

/* The windows "hide" took out, and the layers they were in; out of its
 * layer a window is in no view list, and is found here. An entry is
 * cleared when its view goes. */
#define MAX_HIDDEN 16
static struct hidden_window {
	struct weston_view *view;
	struct weston_layer *layer;
	struct wl_listener destroyed;
} hidden[MAX_HIDDEN];

enum window_action { CLOSE, HIDE, PING, RESIZE, PLACE };

static void
forget_hidden(struct wl_listener *listener, void *data)
{
	struct hidden_window *window = wl_container_of(listener, window, destroyed);

	(void)data;
	window->view = NULL;
	wl_list_remove(&window->destroyed.link);
}

static void
hide(struct weston_view *view)
{
	int i;

	for (i = 0; i < MAX_HIDDEN && hidden[i].view; i++)
		;
	if (i == MAX_HIDDEN || !view->layer_link.layer)
		return;
	hidden[i].view = view;
	hidden[i].layer = view->layer_link.layer;
	hidden[i].destroyed.notify = forget_hidden;
	wl_signal_add(&view->destroy_signal, &hidden[i].destroyed);
	move_to_layer(view, NULL);
}

static void
act_on(struct weston_view *view, enum window_action action, int width, int height)
{
	struct weston_desktop_surface *window = weston_surface_get_desktop_surface(view->surface);

	if (!window)
		return;
	switch (action) {
	case CLOSE:
		weston_desktop_surface_close(window);
		break;
	case HIDE:
		hide(view);
		break;
	case PING:
		weston_desktop_client_ping(weston_desktop_surface_get_client(window));
		break;
	case RESIZE:
		weston_desktop_surface_set_size(window, width, height);
		break;
	case PLACE:
		move_view(view, width, height);
		break;
	}
}

static void
for_each_window(enum window_action action, int width, int height)
{
	struct weston_view *view, *next;
	int i;

	wl_list_for_each_safe(view, next, &compositor->view_list, link)
		act_on(view, action, width, height);
	if (action != HIDE)
		for (i = 0; i < MAX_HIDDEN; i++)
			if (hidden[i].view)
				act_on(hidden[i].view, action, width, height);
	weston_compositor_schedule_repaint(compositor);
}

static void
show_windows(void)
{
	int i;

	for (i = 0; i < MAX_HIDDEN; i++) {
		struct weston_view *view = hidden[i].view;

		if (!view)
			continue;
		forget_hidden(&hidden[i].destroyed, NULL);
		move_to_layer(view, hidden[i].layer);
	}
	/* Whatever a shown window covers is drawn anew (weston 16 no longer
	 * damages one surface alone). */
	weston_compositor_damage_all(compositor);
	weston_compositor_schedule_repaint(compositor);
}

static void
run_command(char *line)
{
	struct timespec now;
	char word[16] = "";
	char text[64] = "";
	double x, y;
	int code, down, width, height;

	weston_compositor_get_time(&now);
	if (sscanf(line, "key %d %d", &code, &down) == 2) {
		press_key(&seat, &now, (uint32_t)code, down);
	} else if (sscanf(line, "move %lf %lf", &x, &y) == 2) {
		move_pointer(&seat, &now, x, y);
		notify_pointer_frame(&seat);
	} else if (sscanf(line, "button %d %d", &code, &down) == 2) {
		press_button(&seat, &now, code, down);
		notify_pointer_frame(&seat);
	} else if (sscanf(line, "windows %63s", text) == 1) {
		write_report(text);
	} else if (sscanf(line, "resize %d %d", &width, &height) == 2) {
		for_each_window(RESIZE, width, height);
	} else if (sscanf(line, "place %d %d", &width, &height) == 2) {
		for_each_window(PLACE, width, height);
	} else if (sscanf(line, "%15s", word) == 1 && strcmp(word, "close") == 0) {
		for_each_window(CLOSE, 0, 0);
	} else if (strcmp(word, "hide") == 0) {
		for_each_window(HIDE, 0, 0);
	} else if (strcmp(word, "show") == 0) {
		show_windows();
	} else if (strcmp(word, "ping") == 0) {
		for_each_window(PING, 0, 0);
	} else if (strcmp(word, "ping-and-die") == 0) {
		for_each_window(PING, 0, 0);
		wl_display_flush_clients(compositor->wl_display);
		_exit(1);
	} else {
		weston_log("marvola-input: unknown command: %s\n", line);
	}
}

static int
read_commands(int fd, uint32_t mask, void *data)
{
	char *end;
	ssize_t got;

	(void)mask;
	(void)data;
	got = read(fd, pending + pending_length, sizeof pending - 1 - pending_length);
	if (got <= 0)
		return 0;
	pending_length += (size_t)got;
	pending[pending_length] = '\0';
	while ((end = strchr(pending, '\n')) != NULL) {
		*end = '\0';
		run_command(pending);
		pending_length -= (size_t)(end + 1 - pending);
		memmove(pending, end + 1, pending_length + 1);
	}
	if (pending_length == sizeof pending - 1)
		pending_length = 0; /* a line too long for any command */
	return 0;
}

WL_EXPORT int
wet_module_init(struct weston_compositor *ec, int *argc, char *argv[])
{
	const char *fifo_path = getenv("MARVOLA_INPUT_FIFO");
	int fd;

	(void)argc;
	(void)argv;
	report_path = getenv("MARVOLA_INPUT_REPORT");
	if (!fifo_path || !report_path) {
		weston_log("marvola-input: MARVOLA_INPUT_FIFO and MARVOLA_INPUT_REPORT are needed\n");
		return -1;
	}
	/* Opened for writing too, so that it never reads as ended between two
	 * writers. */
	fd = open(fifo_path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		weston_log("marvola-input: cannot open %s\n", fifo_path);
		return -1;
	}
	compositor = ec;
	weston_seat_init(&seat, ec, "marvola-input");
	if (weston_seat_init_pointer(&seat) < 0 || weston_seat_init_keyboard(&seat, NULL) < 0) {
		weston_log("marvola-input: the seat's pointer or keyboard failed\n");
		close(fd);
		return -1;
	}
	wl_event_loop_add_fd(wl_display_get_event_loop(ec->wl_display), fd, WL_EVENT_READABLE,
			     read_commands, NULL);
	return 0;
}
