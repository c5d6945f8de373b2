/* The tests' keyboard and pointer on a wlroots compositor (sway): a virtual
 * keyboard with the standard keymap (evdev rules, us layout), so that a key
 * code reaches GLFW as a physical keyboard's does, and a virtual pointer.
 * Both exist from the moment this starts, before the program does, as a
 * real keyboard and mouse would.
 *
 * wlr_input (with WAYLAND_DISPLAY or WAYLAND_SOCKET set) reads commands on
 * descriptor 3, one a line, and answers each with "ok" on standard output
 * once the compositor has handled it (or "error: WHY", and then ends):
 *   key CODE 1|0          evdev key code, pressed or released
 *   move X Y WIDTH HEIGHT pointer to (X, Y) of an output of that size
 *   button CODE 1|0       evdev button code
 * It prints "ready" once both devices are there. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

struct globals {
	struct wl_seat *seat;
	struct zwp_virtual_keyboard_manager_v1 *keyboards;
	struct zwlr_virtual_pointer_manager_v1 *pointers;
};

static void on_global(void *data, struct wl_registry *registry, uint32_t name,
		      const char *interface, uint32_t version)
{
	struct globals *g = data;
	(void)version;
	if (strcmp(interface, wl_seat_interface.name) == 0 && g->seat == NULL)
		g->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
	else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
		g->keyboards = wl_registry_bind(registry, name,
						&zwp_virtual_keyboard_manager_v1_interface, 1);
	else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
		g->pointers = wl_registry_bind(registry, name,
					       &zwlr_virtual_pointer_manager_v1_interface, 1);
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
	(void)data;
	(void)registry;
	(void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static int fail(const char *why)
{
	printf("failed: %s\n", why);
	fflush(stdout);
	return 1;
}

static uint32_t now_ms(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

/* The keymap a keyboard of the standard layout has, in a sealed file. */
static int give_standard_keymap(struct zwp_virtual_keyboard_v1 *keyboard)
{
	struct xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
	const struct xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
	struct xkb_keymap *keymap =
		context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)
			: NULL;
	char *text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : NULL;
	int ok = 0;
	if (text != NULL) {
		const size_t size = strlen(text) + 1;
		const int fd = memfd_create("keymap", MFD_CLOEXEC);
		if (fd >= 0 && write(fd, text, size) == (ssize_t)size) {
			zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
						       (uint32_t)size);
			ok = 1;
		}
		if (fd >= 0)
			close(fd);
	}
	free(text);
	xkb_keymap_unref(keymap);
	xkb_context_unref(context);
	return ok;
}

static int run(struct wl_display *display, struct zwp_virtual_keyboard_v1 *keyboard,
	       struct zwlr_virtual_pointer_v1 *pointer, FILE *commands)
{
	char line[256];
	while (fgets(line, sizeof line, commands) != NULL) {
		unsigned a = 0, b = 0, c = 0, d = 0;
		if (sscanf(line, "key %u %u", &a, &b) == 2) {
			zwp_virtual_keyboard_v1_key(keyboard, now_ms(), a, b);
		} else if (sscanf(line, "button %u %u", &a, &b) == 2) {
			zwlr_virtual_pointer_v1_button(pointer, now_ms(), a, b);
			zwlr_virtual_pointer_v1_frame(pointer);
		} else if (sscanf(line, "move %u %u %u %u", &a, &b, &c, &d) == 4) {
			zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), a, b, c, d);
			zwlr_virtual_pointer_v1_frame(pointer);
		} else {
			return fail("unknown command");
		}
		if (wl_display_roundtrip(display) < 0)
			return fail("the compositor has gone");
		printf("ok\n");
		fflush(stdout);
	}
	return 0;
}

int main(void)
{
	struct wl_display *display = wl_display_connect(NULL);
	if (display == NULL)
		return fail("no compositor to connect to");
	struct globals g = {0};
	struct wl_registry *registry = wl_display_get_registry(display);
	wl_registry_add_listener(registry, &registry_listener, &g);
	wl_display_roundtrip(display);
	if (g.seat == NULL || g.keyboards == NULL || g.pointers == NULL)
		return fail("the compositor offers no seat, virtual keyboard or virtual pointer");
	struct zwp_virtual_keyboard_v1 *keyboard =
		zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g.keyboards, g.seat);
	if (!give_standard_keymap(keyboard))
		return fail("no keymap for the standard layout");
	struct zwlr_virtual_pointer_v1 *pointer =
		zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g.pointers, g.seat);
	if (wl_display_roundtrip(display) < 0)
		return fail("the compositor refused the devices");
	printf("ready\n");
	fflush(stdout);
	FILE *commands = fdopen(3, "r");
	if (commands == NULL)
		return fail("no commands on descriptor 3");
	const int status = run(display, keyboard, pointer, commands);
	wl_display_disconnect(display);
	return status;
}
