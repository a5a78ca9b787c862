/* Watches screen pixels from outside, as fast as an X client can, for bench.py.
 *
 *   xwatch first SECONDS [-d DIR] [-i USEC] -r X,Y,W,H ...
 *       Waits until most regions show something other than black and prints "first T". With -d it
 *       also reports files created in, closed after writing in and renamed into DIR ("create T NAME",
 *       "closew T NAME", "moved T NAME"), so a player's working file can be timed without polling
 *       the disk.
 *   xwatch watch SECONDS [-i USEC] -r X,Y,W,H ...
 *       Prints "T HASH MEAN" each time the regions' pixels change.
 *
 * Both print "ready" once set up (the caller starts the player after that), and "polls N MEAN_US
 * P99_US MAX_US" at the end: the spacing of the looks, i.e. the resolution of every time printed.
 * Times are CLOCK_MONOTONIC seconds, the clock of Python's time.monotonic().
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#define MAX_REGIONS 16
#define MAX_POLLS 4000000

typedef struct {
    int x, y, w, h;
    XImage* image;
    XShmSegmentInfo shm;
} Area;

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static int cmp_double(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* Grabs every region; returns a hash of all their pixels, and the mean brightness of each. */
static uint64_t look(Display* d, Window root, Area* r, int n, double* means)
{
    uint64_t hash = 1469598103934665603ULL;
    for (int i = 0; i < n; i++) {
        XShmGetImage(d, root, r[i].image, r[i].x, r[i].y, AllPlanes);
        uint64_t sum = 0;
        for (int y = 0; y < r[i].h; y++) {
            const unsigned char* row = (const unsigned char*)r[i].image->data + y * r[i].image->bytes_per_line;
            for (int x = 0; x < r[i].w; x++) {
                const unsigned char* p = row + 4 * x;
                sum += p[0] + p[1] + p[2];
                for (int c = 0; c < 3; c++) {
                    hash ^= p[c];
                    hash *= 1099511628211ULL;
                }
            }
        }
        means[i] = sum / (3.0 * r[i].w * r[i].h);
    }
    return hash;
}

static void drain_inotify(int fd)
{
    char buf[4096] __attribute__((aligned(8)));
    for (;;) {
        ssize_t len = read(fd, buf, sizeof buf);
        if (len <= 0)
            return;
        double t = now();
        for (char* p = buf; p < buf + len;) {
            struct inotify_event* ev = (struct inotify_event*)p;
            const char* name = ev->len ? ev->name : "";
            if (ev->mask & IN_CREATE)
                printf("create %.6f %s\n", t, name);
            if (ev->mask & IN_CLOSE_WRITE)
                printf("closew %.6f %s\n", t, name);
            if (ev->mask & IN_MOVED_TO)
                printf("moved %.6f %s\n", t, name);
            p += sizeof *ev + ev->len;
        }
    }
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: xwatch first|watch SECONDS [-d DIR] [-i USEC] -r X,Y,W,H ...\n");
        return 2;
    }
    int watch = strcmp(argv[1], "watch") == 0;
    double seconds = atof(argv[2]);
    long interval_us = 1000;
    const char* dir = NULL;
    Area regions[MAX_REGIONS];
    int n = 0;
    for (int i = 3; i < argc; i++) {
        if (!strcmp(argv[i], "-d") && i + 1 < argc)
            dir = argv[++i];
        else if (!strcmp(argv[i], "-i") && i + 1 < argc)
            interval_us = atol(argv[++i]);
        else if (!strcmp(argv[i], "-r") && i + 1 < argc && n < MAX_REGIONS) {
            Area* r = &regions[n++];
            if (sscanf(argv[++i], "%d,%d,%d,%d", &r->x, &r->y, &r->w, &r->h) != 4) {
                fprintf(stderr, "xwatch: bad region %s\n", argv[i]);
                return 2;
            }
        }
    }
    if (n == 0) {
        fprintf(stderr, "xwatch: no regions\n");
        return 2;
    }

    Display* d = XOpenDisplay(NULL);
    if (!d || !XShmQueryExtension(d)) {
        fprintf(stderr, "xwatch: no display or no MIT-SHM\n");
        return 1;
    }
    int screen = DefaultScreen(d);
    Window root = RootWindow(d, screen);
    for (int i = 0; i < n; i++) {
        Area* r = &regions[i];
        r->image =
            XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, NULL, &r->shm, r->w, r->h);
        r->shm.shmid = shmget(IPC_PRIVATE, r->image->bytes_per_line * r->h, IPC_CREAT | 0600);
        r->shm.shmaddr = r->image->data = shmat(r->shm.shmid, NULL, 0);
        r->shm.readOnly = False;
        XShmAttach(d, &r->shm);
    }
    XSync(d, False);
    /* Marked for removal now, so the segments go away with us however we end. */
    for (int i = 0; i < n; i++)
        shmctl(regions[i].shm.shmid, IPC_RMID, NULL);

    int notify = -1;
    if (dir) {
        notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (notify < 0 || inotify_add_watch(notify, dir, IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
            fprintf(stderr, "xwatch: inotify on %s: %s\n", dir, strerror(errno));
            return 1;
        }
    }

    double* gaps = malloc(sizeof(double) * MAX_POLLS);
    long polls = 0;
    double means[MAX_REGIONS];
    uint64_t last_hash = 0;
    int have_last = 0, found = 0;
    printf("ready\n");
    fflush(stdout);

    double start = now(), previous = start, deadline = start + seconds;
    struct timespec pause = {0, interval_us * 1000};
    for (;;) {
        uint64_t hash = look(d, root, regions, n, means);
        double t = now();
        if (polls < MAX_POLLS)
            gaps[polls] = t - previous;
        polls++;
        previous = t;
        if (notify >= 0)
            drain_inotify(notify);
        if (watch) {
            if (!have_last || hash != last_hash) {
                double mean = 0;
                for (int i = 0; i < n; i++)
                    mean += means[i] / n;
                printf("%.6f %016llx %.1f\n", t, (unsigned long long)hash, mean);
                last_hash = hash;
                have_last = 1;
            }
        } else {
            int lit = 0;
            for (int i = 0; i < n; i++)
                lit += means[i] > 12.0;
            if (lit * 2 > n) {
                printf("first %.6f\n", t);
                found = 1;
                break;
            }
        }
        if (t >= deadline)
            break;
        if (interval_us > 0)
            nanosleep(&pause, NULL);
    }
    if (!watch && !found)
        printf("timeout %.6f\n", now());

    long counted = polls < MAX_POLLS ? polls : MAX_POLLS;
    if (counted > 1) {
        /* The first entry is the set-up time, not a poll spacing. */
        double sum = 0;
        for (long i = 1; i < counted; i++)
            sum += gaps[i];
        qsort(gaps + 1, counted - 1, sizeof(double), cmp_double);
        printf("polls %ld %.0f %.0f %.0f\n", polls, 1e6 * sum / (counted - 1),
               1e6 * gaps[1 + (long)(0.99 * (counted - 2))], 1e6 * gaps[counted - 1]);
    }
    free(gaps);
    for (int i = 0; i < n; i++) {
        XShmDetach(d, &regions[i].shm);
        regions[i].image->data = NULL; /* shared memory, not XDestroyImage's to free */
        XDestroyImage(regions[i].image);
        shmdt(regions[i].shm.shmaddr);
    }
    XCloseDisplay(d);
    return 0;
}
