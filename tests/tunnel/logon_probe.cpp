// The serial build's credential step once, as writeThread takes it, on the
// terminal the program runs on; the outcome goes to the file named by the
// first argument. The terminal-answerer test runs it in a tmux pane.
#include <stdio.h>

#include "credentials.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  TunnelSettings settings = {};
  int result = getCredentials(&settings, 0);
  FILE* out = fopen(argv[1], "w");
  if (out == nullptr) return 1;
  fprintf(out, "result=%d host=%s user=%s password=%s\n", result, settings.host, settings.user,
          settings.password);
  fclose(out);
  return 0;
}
