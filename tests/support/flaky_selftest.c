/* A deliberately flaky test, built only with -DBRIVANE_FLAKY_SELFTEST=ON: it fails on every
 * other run (the first one included) and says so. A test stage that forgives intermittent
 * failures passes it on a rerun; one that tells the truth fails.
 *
 *   brivane_flaky_selftest COUNT_FILE
 *
 * COUNT_FILE keeps the number of runs so far. */
#include <stdio.h>

int main(int argc, char** argv) {
    unsigned long runs = 0;
    FILE* f;
    if (argc != 2) {
        fprintf(stderr, "usage: brivane_flaky_selftest COUNT_FILE\n");
        return 2;
    }
    f = fopen(argv[1], "r");
    if (f != NULL) {
        if (fscanf(f, "%lu", &runs) != 1) runs = 0;
        fclose(f);
    }
    runs += 1;
    f = fopen(argv[1], "w");
    if (f == NULL || fprintf(f, "%lu\n", runs) < 0 || fclose(f) != 0) {
        fprintf(stderr, "brivane_flaky_selftest: cannot write %s\n", argv[1]);
        return 2;
    }
    if (runs % 2 == 1) {
        printf("flaky self-test: run %lu fails (every other run does)\n", runs);
        return 1;
    }
    printf("flaky self-test: run %lu passes\n", runs);
    return 0;
}
