/* Prints the name it was started under, for the test of the kit's verbs. */
#include <stdio.h>

int main(int argc, char **argv) {
  (void)argc;
  printf("%s\n", argv[0]);
  return 0;
}
