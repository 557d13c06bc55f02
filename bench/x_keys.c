/* Keystroke to screen, measured from outside the program: an X key event goes in through
 * XTest, and the clock stops when the pixels of a region of the window change (the window's
 * drawing is followed with XDamage; a damaged rectangle over the region is checked against
 * the region as it was before the key, so a draw elsewhere in the window does not count).
 *
 *   x_keys WINDOW X Y W H [COUNT [QUIET]]
 *     WINDOW   the X window id (decimal or 0x...) of the window that gets the keys
 *     X Y W H  the region, in the window's own coordinates, where the typed text shows
 *     COUNT    keys to send (90 by default)
 *     QUIET    "now": the first key goes at once, without the moment to settle and the check
 *              below (for keys timed from a given moment, such as the end of an answer)
 *
 * Gives WINDOW the keyboard, then types words of five letters and a blank, a key once the
 * last one is on the screen and the window has had a moment to settle, so keys never queue
 * behind each other. Prints one line a key: the milliseconds, or "missed" when nothing
 * showed within a second; a line starting with "#" says something about the run.
 * The region must not change on its own: a blinking caret would stop the clock early, so the
 * run checks for that first (GTK's gtk-cursor-blink=false turns the blinking off).
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void sleep_ms(double ms) {
  struct timespec ts = {(time_t)(ms / 1000), (long)((ms - (time_t)(ms / 1000) * 1000) * 1e6)};
  nanosleep(&ts, NULL);
}

typedef struct {
  int x, y, w, h;
} Rect;

static int overlaps(Rect a, int x, int y, int w, int h) {
  return x < a.x + a.w && a.x < x + w && y < a.y + a.h && a.y < y + h;
}

/* The region's pixels, copied out of the server's image. */
static char* grab(Display* dpy, Window win, Rect r, size_t* size) {
  XImage* img = XGetImage(dpy, win, r.x, r.y, (unsigned)r.w, (unsigned)r.h, AllPlanes, ZPixmap);
  if (!img) return NULL;
  *size = (size_t)img->bytes_per_line * (size_t)img->height;
  char* copy = malloc(*size);
  memcpy(copy, img->data, *size);
  XDestroyImage(img);
  return copy;
}

static int differs(Display* dpy, Window win, Rect r, const char* before, size_t size) {
  size_t n = 0;
  char* after = grab(dpy, win, r, &n);
  int changed = after && (n != size || memcmp(after, before, size) != 0);
  free(after);
  return changed;
}

/* Reads the events that are waiting; true when one of them damaged the region. */
static int region_damaged(Display* dpy, int damage_event, Rect r) {
  int hit = 0;
  while (XPending(dpy)) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == damage_event + XDamageNotify) {
      XDamageNotifyEvent* d = (XDamageNotifyEvent*)&ev;
      if (overlaps(r, d->area.x, d->area.y, d->area.width, d->area.height)) hit = 1;
    }
  }
  return hit;
}

/* Waits up to `limit_ms` for the region to differ from `before`; the time it did, or -1. */
static double wait_change(Display* dpy, Window win, int damage_event, Rect r, const char* before, size_t size,
                          double start, double limit_ms) {
  struct pollfd p = {.fd = ConnectionNumber(dpy), .events = POLLIN};
  for (;;) {
    if (region_damaged(dpy, damage_event, r)) {
      double at = now_ms();
      if (differs(dpy, win, r, before, size)) return at;
    }
    double left = start + limit_ms - now_ms();
    if (left <= 0) return -1;
    if (!XPending(dpy)) poll(&p, 1, (int)left + 1);
  }
}

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: x_keys WINDOW X Y W H [COUNT]\n");
    return 2;
  }
  Window win = (Window)strtoul(argv[1], NULL, 0);
  Rect r = {atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5])};
  int count = argc > 6 ? atoi(argv[6]) : 90;
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "x_keys: no display\n");
    return 1;
  }
  int damage_event, damage_error, xtest_event, xtest_error, major, minor;
  if (!XDamageQueryExtension(dpy, &damage_event, &damage_error) ||
      !XTestQueryExtension(dpy, &xtest_event, &xtest_error, &major, &minor)) {
    fprintf(stderr, "x_keys: the display lacks XDamage or XTest\n");
    return 1;
  }
  XWindowAttributes wa;
  if (!XGetWindowAttributes(dpy, win, &wa) || wa.map_state != IsViewable) {
    fprintf(stderr, "x_keys: window 0x%lx is not on the screen\n", win);
    return 1;
  }
  if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0 || r.x + r.w > wa.width || r.y + r.h > wa.height) {
    fprintf(stderr, "x_keys: the region lies outside the %dx%d window\n", wa.width, wa.height);
    return 1;
  }
  XRaiseWindow(dpy, win);
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
  XDamageCreate(dpy, win, XDamageReportRawRectangles);
  XSync(dpy, False);
  bool now = argc > 7 && strcmp(argv[7], "now") == 0;
  if (!now) sleep_ms(300);

  size_t size = 0;
  char* before = grab(dpy, win, r, &size);
  if (!before) {
    fprintf(stderr, "x_keys: the region cannot be read\n");
    return 1;
  }
  // Nothing typed yet: the region must stay as it is, or the times below mean nothing.
  region_damaged(dpy, damage_event, r);
  double quiet = now_ms();
  if (!now && wait_change(dpy, win, damage_event, r, before, size, quiet, 700) >= 0)
    printf("# the region changed with no key pressed (a blinking caret?): times may be short\n");

  srand((unsigned)getpid());
  for (int i = 0; i < count; i++) {
    KeySym sym = i % 6 == 5 ? XK_space : XK_a + (KeySym)((i - i / 6) % 26);
    KeyCode code = XKeysymToKeycode(dpy, sym);
    XSync(dpy, False);
    region_damaged(dpy, damage_event, r);
    free(before);
    before = grab(dpy, win, r, &size);
    if (!before) {
      fprintf(stderr, "x_keys: the region cannot be read\n");
      return 1;
    }
    double start = now_ms();
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XFlush(dpy);
    double at = wait_change(dpy, win, damage_event, r, before, size, start, 1000);
    if (at < 0)
      printf("missed\n");
    else
      printf("%.3f\n", at - start);
    fflush(stdout);
    // a pause that is no whole number of frames, so keys fall at every point of the frame
    sleep_ms(60 + rand() % 17);
  }
  free(before);
  XCloseDisplay(dpy);
  return 0;
}
