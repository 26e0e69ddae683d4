/* racer FOLDER NEW MAX_DELAY_US SEED: waits (inotify) for a temporary file "*.tmp" to be closed
 * after writing in FOLDER, waits a random 0..MAX_DELAY_US microseconds, then renames NEW over
 * FOLDER/a.png, as another program saving its own version would. Prints "renamed". For
 * exchange.sh. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const int fd = inotify_init();
  if (fd < 0 || inotify_add_watch(fd, argv[1], IN_CLOSE_WRITE) < 0) return 1;
  alarm(5); /* no save seen: give up */
  srand((unsigned)atoi(argv[4]));
  const long delay = rand() % (atol(argv[3]) + 1);
  printf("ready\n");
  fflush(stdout);
  char events[4096] __attribute__((aligned(8)));
  for (;;) {
    const ssize_t got = read(fd, events, sizeof events);
    if (got <= 0) return 1;
    for (ssize_t at = 0; at < got;) {
      const struct inotify_event* event = (const struct inotify_event*)(events + at);
      const size_t length = event->len ? strlen(event->name) : 0;
      if (length > 4 && strcmp(event->name + length - 4, ".tmp") == 0) {
        struct timespec start, now;
        clock_gettime(CLOCK_MONOTONIC, &start);
        do clock_gettime(CLOCK_MONOTONIC, &now);
        while ((now.tv_sec - start.tv_sec) * 1000000L + (now.tv_nsec - start.tv_nsec) / 1000 < delay);
        char target[4096];
        snprintf(target, sizeof target, "%s/a.png", argv[1]);
        if (rename(argv[2], target) != 0) return 1;
        printf("renamed\n");
        return 0;
      }
      at += (ssize_t)(sizeof *event + event->len);
    }
  }
}
