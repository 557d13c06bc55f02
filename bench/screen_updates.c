/* Screen updates of a program's window, as the X server sees them: the page's own frame clock
 * says when the page drew, not when the window's pixels changed. This listens to the window's
 * damage events and prints one line per update:
 *   update MS X Y W H
 * MS is the wall-clock time (ms since the epoch, with microseconds) at which the update
 * reached us, and X Y W H the box of what changed. Damage that arrives together (the drawing
 * requests of one paint) is one update.
 *   screen_updates --pid PID   the largest mapped top-level window whose _NET_WM_PID is PID
 *                              (waits up to 30 s for it to appear)
 *   screen_updates --window ID the window with that id
 * Prints "watching ID" once it listens, and runs until killed or standard input closes.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

static long window_pid(Display* dpy, Window w, Atom pid_atom) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  long pid = -1;
  if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data && type == XA_CARDINAL && format == 32 && n == 1)
    pid = (long)*(unsigned long*)data;
  if (data) XFree(data);
  return pid;
}

/* Depth-first over the tree (the window manager puts clients inside frames of its own). */
static void find_by_pid(Display* dpy, Window w, Atom pid_atom, long pid, Window* best, long* best_area) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a)) return;
  if (a.map_state == IsViewable && window_pid(dpy, w, pid_atom) == pid) {
    long area = (long)a.width * a.height;
    if (area > *best_area) {
      *best = w;
      *best_area = area;
    }
  }
  Window root, parent, *children = NULL;
  unsigned int n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; i++) find_by_pid(dpy, children[i], pid_atom, pid, best, best_area);
  if (children) XFree(children);
}

/* A window may go while we walk the tree; that is no reason to stop. */
static int ignore_errors(Display* dpy, XErrorEvent* e) {
  (void)dpy;
  (void)e;
  return 0;
}

int main(int argc, char** argv) {
  long pid = -1;
  Window target = 0;
  if (argc == 3 && strcmp(argv[1], "--pid") == 0)
    pid = strtol(argv[2], NULL, 10);
  else if (argc == 3 && strcmp(argv[1], "--window") == 0)
    target = (Window)strtoul(argv[2], NULL, 0);
  else {
    fprintf(stderr, "usage: screen_updates --pid PID | --window ID\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "screen_updates: cannot open display %s\n", getenv("DISPLAY") ? getenv("DISPLAY") : "(unset)");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  int damage_event, damage_error;
  if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
    fprintf(stderr, "screen_updates: the display has no DAMAGE extension\n");
    return 1;
  }
  if (!target) {
    Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
    for (int tries = 0; !target && tries < 300; tries++) {
      long area = 0;
      find_by_pid(dpy, DefaultRootWindow(dpy), pid_atom, pid, &target, &area);
      if (!target) usleep(100 * 1000);
    }
    if (!target) {
      fprintf(stderr, "screen_updates: no mapped window of process %ld\n", pid);
      return 1;
    }
  }
  Damage damage = XDamageCreate(dpy, target, XDamageReportNonEmpty);
  XSync(dpy, False);
  printf("watching 0x%lx\n", (unsigned long)target);
  fflush(stdout);

  XserverRegion parts = XFixesCreateRegion(dpy, NULL, 0);
  struct pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  char buf[256];
  for (;;) {
    if (!XPending(dpy)) {
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        if (read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
      }
      if (!(fds[0].revents & POLLIN)) continue;
    }
    int any = 0;
    double at = 0;
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type != damage_event + XDamageNotify) continue;
      if (!any) at = now_ms();
      any = 1;
    }
    if (!any) continue;
    /* Take what is damaged so far (which also re-arms the report) and its box. */
    XDamageSubtract(dpy, damage, None, parts);
    int n = 0;
    XRectangle bounds = {0, 0, 0, 0};
    XRectangle* rects = XFixesFetchRegionAndBounds(dpy, parts, &n, &bounds);
    if (rects) XFree(rects);
    printf("update %.3f %d %d %u %u\n", at, bounds.x, bounds.y, bounds.width, bounds.height);
    fflush(stdout);
  }
  XDamageDestroy(dpy, damage);
  XCloseDisplay(dpy);
  return 0;
}
