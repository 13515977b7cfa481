/*
 * Prints the library's version string, which takes a working include path and link.
 */
#include <brivane.h>
#include <stdio.h>

int main(void) {
    printf("%s\n", bv_version_string());
    return 0;
}
