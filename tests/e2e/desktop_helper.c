/* pn-e2e-desktop: lays out the X11 desktop for the end-to-end tests.
 *
 *   pn-e2e-desktop monitors     two RandR monitors side by side, each half of
 *                               the screen; the left one is the primary
 *   pn-e2e-desktop dock HEIGHT  a panel along the bottom edge that reserves
 *                               HEIGHT pixels (a strut), until killed
 *   pn-e2e-desktop backdrop     a desktop window over the whole screen in
 *                               plain grey (200, 200, 200) with coloured
 *                               squares along its right edge, until killed
 *   pn-e2e-desktop grab KEYSYM  holds Ctrl+Shift+KEYSYM as a global shortcut,
 *                               until killed, the way many programs do: for
 *                               that exact modifier state only, so with
 *                               Num Lock on the keys still reach the
 *                               focused window
 *   pn-e2e-desktop first-frames WINDOW MS X,Y...
 *                               waits for WINDOW (an id) to map (20 s at
 *                               most), then reads the screen at each point
 *                               as fast as it can for MS milliseconds: one
 *                               line a reading, "TIME_MS LEVEL LEVEL ..."
 *                               (the green level)
 *   pn-e2e-desktop map-frames NAME MS
 *                               waits for a new top-level window titled NAME
 *                               to map (60 s at most), prints "mapped ID X Y
 *                               W H", then reads the window's area on screen
 *                               as fast as it can for MS milliseconds: one
 *                               line a reading, "TIME_MS DARK BRIGHT" with
 *                               the share of pixels (per mille) darker than
 *                               64 and brighter than 192 in every channel
 *   pn-e2e-desktop text-gaps X Y W H
 *                               reads that area of the screen and prints
 *                               "LEFT RIGHT ROWS": for the rows that hold
 *                               text (pixels far from the colour most of the
 *                               area has), the median gap between the text
 *                               and the area's left and right edges
 *   pn-e2e-desktop on-colour MS R,G,B COUNT X,Y,W,H [release] [key KEYSYM]
 *                               waits (MS milliseconds at most) until at
 *                               least COUNT pixels of the rectangle show the
 *                               colour (each channel within 2), reading the
 *                               screen every 2 ms, and prints "seen T at X,Y"
 *                               (ms since it started watching, and the middle
 *                               of those pixels on the screen); with "release"
 *                               it first lets go of mouse button 1 and counts
 *                               from there; with "key" it then presses and
 *                               releases KEYSYM at once and prints "pressed T".
 *                               Prints "watching" when it starts, "timeout"
 *                               (and fails) when the colour never shows
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

/* Marks a window with this process, so that searches by process leave it
 * out. */
static void mark_with_pid(Display* display, Window window) {
  long pid = (long)getpid();
  Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  XChangeProperty(display, window, wm_pid, XA_CARDINAL, 32, PropModeReplace, (unsigned char*)&pid,
                  1);
}

static int set_monitors(Display* display) {
  Window root = DefaultRootWindow(display);
  int width = DisplayWidth(display, DefaultScreen(display));
  int height = DisplayHeight(display, DefaultScreen(display));
  XRRScreenResources* resources = XRRGetScreenResources(display, root);
  if (resources == NULL || resources->noutput < 1) {
    fprintf(stderr, "pn-e2e-desktop: no RandR output\n");
    return 1;
  }
  /* The left monitor takes the screen's one output; the right one has none,
   * which RandR allows for monitors that a client defines. */
  XRRMonitorInfo* left = XRRAllocateMonitor(display, 1);
  left->name = XInternAtom(display, "PN-LEFT", False);
  left->x = 0;
  left->y = 0;
  left->width = width / 2;
  left->height = height;
  left->mwidth = 300;
  left->mheight = 240;
  left->primary = True;
  left->outputs[0] = resources->outputs[0];
  XRRSetMonitor(display, root, left);
  XRRMonitorInfo* right = XRRAllocateMonitor(display, 0);
  right->name = XInternAtom(display, "PN-RIGHT", False);
  right->x = width / 2;
  right->y = 0;
  right->width = width - width / 2;
  right->height = height;
  right->mwidth = 300;
  right->mheight = 240;
  XRRSetMonitor(display, root, right);
  XSync(display, False);
  XFree(left);
  XFree(right);
  XRRFreeScreenResources(resources);
  return 0;
}

static int run_dock(Display* display, int reserved) {
  Window root = DefaultRootWindow(display);
  int width = DisplayWidth(display, DefaultScreen(display));
  int height = DisplayHeight(display, DefaultScreen(display));
  XSetWindowAttributes attributes;
  attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
  Window dock =
      XCreateWindow(display, root, 0, height - reserved, (unsigned)width, (unsigned)reserved, 0,
                    CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
  Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  Atom dock_type = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(display, dock, type, XA_ATOM, 32, PropModeReplace, (unsigned char*)&dock_type, 1);
  long strut[12] = {0};
  strut[3] = reserved; /* bottom */
  strut[10] = 0;       /* bottom_start_x */
  strut[11] = width - 1;
  Atom partial = XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False);
  XChangeProperty(display, dock, partial, XA_CARDINAL, 32, PropModeReplace, (unsigned char*)strut,
                  12);
  Atom plain = XInternAtom(display, "_NET_WM_STRUT", False);
  XChangeProperty(display, dock, plain, XA_CARDINAL, 32, PropModeReplace, (unsigned char*)strut, 4);
  mark_with_pid(display, dock);
  XStoreName(display, dock, "pn-e2e-dock");
  XMapWindow(display, dock);
  XSync(display, False);
  printf("dock mapped\n");
  fflush(stdout);
  for (;;) pause();
  return 0;
}

static int run_backdrop(Display* display) {
  int screen = DefaultScreen(display);
  Window root = DefaultRootWindow(display);
  int width = DisplayWidth(display, screen);
  int height = DisplayHeight(display, screen);
  /* The picture is the window's background, so the server itself repaints
   * whatever gets uncovered. */
  Pixmap picture = XCreatePixmap(display, root, (unsigned)width, (unsigned)height,
                                 (unsigned)DefaultDepth(display, screen));
  GC gc = XCreateGC(display, picture, 0, NULL);
  XSetForeground(display, gc, 0xc8c8c8);
  XFillRectangle(display, picture, gc, 0, 0, (unsigned)width, (unsigned)height);
  static const unsigned long colours[] = {0xd03030, 0x30a040, 0x3050d0, 0xe0c020};
  for (int i = 0; i < 4; i++) {
    XSetForeground(display, gc, colours[i]);
    XFillRectangle(display, picture, gc, width - 120, 200 + i * 140, 100, 100);
  }
  XFreeGC(display, gc);
  XSetWindowAttributes attributes;
  attributes.background_pixmap = picture;
  Window desktop =
      XCreateWindow(display, root, 0, 0, (unsigned)width, (unsigned)height, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWBackPixmap, &attributes);
  Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  Atom desktop_type = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  XChangeProperty(display, desktop, type, XA_ATOM, 32, PropModeReplace,
                  (unsigned char*)&desktop_type, 1);
  mark_with_pid(display, desktop);
  XStoreName(display, desktop, "pn-e2e-backdrop");
  XMapWindow(display, desktop);
  XSync(display, False);
  printf("backdrop mapped\n");
  fflush(stdout);
  for (;;) pause();
  return 0;
}

static int hold_grab(Display* display, const char* name) {
  KeySym keysym = XStringToKeysym(name);
  KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
  if (keycode == 0) {
    fprintf(stderr, "pn-e2e-desktop: no key %s\n", name);
    return 1;
  }
  XGrabKey(display, keycode, ControlMask | ShiftMask, DefaultRootWindow(display), False,
           GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  printf("grabbed\n");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
  }
  return 0;
}

static double now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1e6;
}

static int watch_first_frames(Display* display, int argc, char** argv) {
  Window window = (Window)strtoul(argv[2], NULL, 0);
  double span = atof(argv[3]);
  int count = argc - 4;
  int xs[64], ys[64];
  if (count < 1 || count > 64) return 2;
  for (int i = 0; i < count; i++) {
    if (sscanf(argv[4 + i], "%d,%d", &xs[i], &ys[i]) != 2) return 2;
  }
  XSelectInput(display, window, StructureNotifyMask);
  XSync(display, False);
  printf("watching\n");
  fflush(stdout);
  /* A window that never maps ends the watch after 20 s, with no readings. */
  double give_up = now_ms() + 20000.0;
  for (;;) {
    while (!XPending(display)) {
      if (now_ms() > give_up) return 1;
      usleep(1000);
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && event.xmap.window == window) break;
  }
  Window root = DefaultRootWindow(display);
  double start = now_ms();
  while (now_ms() - start < span) {
    printf("%.1f", now_ms() - start);
    for (int i = 0; i < count; i++) {
      XImage* image = XGetImage(display, root, xs[i], ys[i], 1, 1, AllPlanes, ZPixmap);
      unsigned long pixel = image ? XGetPixel(image, 0, 0) : 0;
      if (image) XDestroyImage(image);
      printf(" %lu", (pixel >> 8) & 0xff);
    }
    printf("\n");
  }
  fflush(stdout);
  return 0;
}

/* The window's title, from _NET_WM_NAME (UTF-8) or else WM_NAME. */
static int has_title(Display* display, Window window, const char* title) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* value = NULL;
  int same = 0;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &value) == Success &&
      value != NULL) {
    same = strcmp((const char*)value, title) == 0;
    XFree(value);
    if (count > 0) return same;
  }
  char* name = NULL;
  if (XFetchName(display, window, &name) && name != NULL) {
    same = strcmp(name, title) == 0;
    XFree(name);
  }
  return same;
}

static int watch_map_frames(Display* display, const char* title, double span) {
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  printf("watching\n");
  fflush(stdout);
  double give_up = now_ms() + 60000.0;
  Window window = 0;
  while (window == 0) {
    while (!XPending(display)) {
      if (now_ms() > give_up) return 1;
      usleep(500);
    }
    XEvent event;
    XNextEvent(display, &event);
    /* Every new top-level window is followed until it maps. */
    if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
      XSelectInput(display, event.xcreatewindow.window, StructureNotifyMask);
    } else if (event.type == MapNotify && has_title(display, event.xmap.window, title)) {
      window = event.xmap.window;
    }
  }
  double start = now_ms();
  XWindowAttributes attributes;
  Window child = 0;
  int x = 0, y = 0;
  if (!XGetWindowAttributes(display, window, &attributes) ||
      !XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) {
    return 1;
  }
  int width = attributes.width, height = attributes.height;
  int screen_width = DisplayWidth(display, DefaultScreen(display));
  int screen_height = DisplayHeight(display, DefaultScreen(display));
  /* Only what lies on the screen can be read. */
  int left = x < 0 ? 0 : x, top = y < 0 ? 0 : y;
  int right = x + width > screen_width ? screen_width : x + width;
  int bottom = y + height > screen_height ? screen_height : y + height;
  printf("mapped 0x%lx %d %d %d %d\n", (unsigned long)window, x, y, width, height);
  fflush(stdout);
  if (right <= left || bottom <= top) return 1;
  while (now_ms() - start < span) {
    double at = now_ms() - start;
    XImage* image = XGetImage(display, root, left, top, (unsigned)(right - left),
                              (unsigned)(bottom - top), AllPlanes, ZPixmap);
    if (image == NULL) continue;
    long dark = 0, bright = 0, total = (long)(right - left) * (bottom - top);
    for (int j = 0; j < bottom - top; j++) {
      for (int i = 0; i < right - left; i++) {
        unsigned long pixel = XGetPixel(image, i, j);
        unsigned r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
        if (r < 64 && g < 64 && b < 64) dark++;
        if (r > 192 && g > 192 && b > 192) bright++;
      }
    }
    XDestroyImage(image);
    printf("%.1f %ld %ld\n", at, dark * 1000 / total, bright * 1000 / total);
    fflush(stdout);
  }
  return 0;
}

static int compare_ints(const void* a, const void* b) { return *(const int*)a - *(const int*)b; }

static int print_text_gaps(Display* display, int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return 2;
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, (unsigned)width,
                            (unsigned)height, AllPlanes, ZPixmap);
  if (image == NULL) return 1;
  /* The area's own colour: the most common one, in 16 levels a channel. */
  static int counts[4096];
  memset(counts, 0, sizeof counts);
  for (int j = 0; j < height; j++) {
    for (int i = 0; i < width; i++) {
      unsigned long p = XGetPixel(image, i, j);
      counts[((p >> 12) & 0xf00) | ((p >> 8) & 0xf0) | ((p >> 4) & 0xf)]++;
    }
  }
  int common = 0;
  for (int k = 1; k < 4096; k++) {
    if (counts[k] > counts[common]) common = k;
  }
  int br = ((common >> 8) & 0xf) * 16 + 8, bg = ((common >> 4) & 0xf) * 16 + 8,
      bb = (common & 0xf) * 16 + 8;
  int* lefts = malloc(sizeof(int) * (size_t)height);
  int* rights = malloc(sizeof(int) * (size_t)height);
  int rows = 0;
  for (int j = 0; j < height; j++) {
    int first = -1, last = -1;
    for (int i = 0; i < width; i++) {
      unsigned long p = XGetPixel(image, i, j);
      int r = (int)((p >> 16) & 0xff), g = (int)((p >> 8) & 0xff), b = (int)(p & 0xff);
      if (abs(r - br) + abs(g - bg) + abs(b - bb) < 200) continue;
      if (first < 0) first = i;
      last = i;
    }
    if (first < 0) continue;
    lefts[rows] = first;
    rights[rows] = width - 1 - last;
    rows++;
  }
  XDestroyImage(image);
  if (rows == 0) {
    printf("-1 -1 0\n");
  } else {
    qsort(lefts, (size_t)rows, sizeof(int), compare_ints);
    qsort(rights, (size_t)rows, sizeof(int), compare_ints);
    printf("%d %d %d\n", lefts[rows / 2], rights[rows / 2], rows);
  }
  free(lefts);
  free(rights);
  return 0;
}

/* How many pixels of the image are within 2 levels of the colour in every
 * channel (a 24-bit TrueColor screen: red, green, blue in the low bytes), and
 * the sums of their coordinates. */
static long count_colour(XImage* image, int red, int green, int blue, long* sum_x, long* sum_y) {
  long count = 0;
  *sum_x = 0;
  *sum_y = 0;
  for (int y = 0; y < image->height; y++) {
    const unsigned char* row = (const unsigned char*)image->data + (long)y * image->bytes_per_line;
    for (int x = 0; x < image->width; x++) {
      const unsigned char* p = row + x * 4;
      if (abs(p[2] - red) <= 2 && abs(p[1] - green) <= 2 && abs(p[0] - blue) <= 2) {
        count++;
        *sum_x += x;
        *sum_y += y;
      }
    }
  }
  return count;
}

static int watch_colour(Display* display, int argc, char** argv) {
  double span = atof(argv[2]);
  int red, green, blue, x, y, width, height;
  long wanted = atol(argv[4]);
  if (sscanf(argv[3], "%d,%d,%d", &red, &green, &blue) != 3) return 2;
  if (sscanf(argv[5], "%d,%d,%d,%d", &x, &y, &width, &height) != 4 || width < 1 || height < 1)
    return 2;
  int release = 0;
  const char* key = NULL;
  for (int i = 6; i < argc; i++) {
    if (strcmp(argv[i], "release") == 0) {
      release = 1;
    } else if (strcmp(argv[i], "key") == 0 && i + 1 < argc) {
      key = argv[++i];
    } else {
      return 2;
    }
  }
  KeyCode keycode = 0;
  if (key != NULL) {
    KeySym keysym = XStringToKeysym(key);
    keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
    if (keycode == 0) {
      fprintf(stderr, "pn-e2e-desktop: no key %s\n", key);
      return 2;
    }
  }
  int screen = DefaultScreen(display);
  Window root = DefaultRootWindow(display);
  /* Shared memory, so that reading the rectangle every 2 ms costs the server
   * a copy and no more. */
  XShmSegmentInfo segment;
  XImage* image = XShmCreateImage(display, DefaultVisual(display, screen),
                                  (unsigned)DefaultDepth(display, screen), ZPixmap, NULL, &segment,
                                  (unsigned)width, (unsigned)height);
  if (image == NULL || image->bits_per_pixel != 32) {
    fprintf(stderr, "pn-e2e-desktop: no shared 32-bit image\n");
    return 1;
  }
  segment.shmid =
      shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * (size_t)height, IPC_CREAT | 0600);
  segment.shmaddr = image->data = shmat(segment.shmid, NULL, 0);
  segment.readOnly = False;
  XShmAttach(display, &segment);
  XSync(display, False);
  shmctl(segment.shmid, IPC_RMID, NULL);
  printf("watching\n");
  fflush(stdout);
  if (release) {
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
  }
  double start = now_ms();
  int result = 1;
  while (now_ms() - start < span) {
    if (!XShmGetImage(display, root, image, x, y, AllPlanes)) break;
    long sum_x, sum_y;
    long count = count_colour(image, red, green, blue, &sum_x, &sum_y);
    if (count >= wanted && count > 0) {
      printf("seen %.1f at %ld,%ld\n", now_ms() - start, x + sum_x / count, y + sum_y / count);
      if (keycode != 0) {
        XTestFakeKeyEvent(display, keycode, True, CurrentTime);
        XTestFakeKeyEvent(display, keycode, False, CurrentTime);
        XSync(display, False);
        printf("pressed %.1f\n", now_ms() - start);
      }
      result = 0;
      break;
    }
    usleep(2000);
  }
  if (result != 0) printf("timeout\n");
  fflush(stdout);
  XShmDetach(display, &segment);
  XDestroyImage(image);
  shmdt(segment.shmaddr);
  return result;
}

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "pn-e2e-desktop: cannot open the display\n");
    return 1;
  }
  if (argc >= 2 && strcmp(argv[1], "monitors") == 0) return set_monitors(display);
  if (argc >= 3 && strcmp(argv[1], "dock") == 0) return run_dock(display, atoi(argv[2]));
  if (argc >= 2 && strcmp(argv[1], "backdrop") == 0) return run_backdrop(display);
  if (argc >= 3 && strcmp(argv[1], "grab") == 0) return hold_grab(display, argv[2]);
  if (argc >= 5 && strcmp(argv[1], "first-frames") == 0) {
    return watch_first_frames(display, argc, argv);
  }
  if (argc >= 4 && strcmp(argv[1], "map-frames") == 0) {
    return watch_map_frames(display, argv[2], atof(argv[3]));
  }
  if (argc >= 6 && strcmp(argv[1], "text-gaps") == 0) {
    return print_text_gaps(display, atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
  }
  if (argc >= 6 && strcmp(argv[1], "on-colour") == 0) return watch_colour(display, argc, argv);
  fprintf(stderr,
          "usage: pn-e2e-desktop monitors | dock HEIGHT | backdrop | grab KEYSYM | "
          "first-frames WINDOW MS X,Y... | map-frames NAME MS | text-gaps X Y W H | "
          "on-colour MS R,G,B COUNT X,Y,W,H [release] [key KEYSYM]\n");
  return 2;
}
