// The serial build's credential step once, as writeThread takes it, on the
// terminal the program runs on; the outcome goes to the file named by the
// first argument. The terminal-answerer test runs it in a tmux pane.
#include <stdio.h>

#include "credentials.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char host[256] = "", user[32] = "", password[32] = "";
  int silent = 0;
  int result = getCredentials(host, user, password, &silent);
  FILE* out = fopen(argv[1], "w");
  if (out == nullptr) return 1;
  fprintf(out, "result=%d host=%s user=%s password=%s\n", result, host, user, password);
  fclose(out);
  return 0;
}
