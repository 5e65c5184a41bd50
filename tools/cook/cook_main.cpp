// dunmorvale-cook: builds the game's cooked tree from the generators and sources in this
// repository.
//   dunmorvale-cook <cooked folder> [--threads N]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cook/cook_steps.h"

int main(int argc, char** argv) {
  CookContext ctx;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      // Text that is no number gives 0, and -1 wraps to 4294967295; the range check after the loop
      // turns both away.
      ctx.threads = (unsigned)atoi(argv[++i]);
    } else if (argv[i][0] != '-' && ctx.root.empty()) {
      // Takes the first bare argument; a second one, an unknown option or a "--threads" with
      // nothing after it ends in the usage message.
      ctx.root = argv[i];
    } else {
      fprintf(stderr, "usage: dunmorvale-cook <cooked folder> [--threads N]\n");
      // Exit code 2 means a wrong command line, 1 a failed cook.
      return 2;
    }
  }
  if (ctx.root.empty() || ctx.threads == 0 || ctx.threads > 64) {
    fprintf(stderr, "usage: dunmorvale-cook <cooked folder> [--threads N] (1 to 64 threads)\n");
    return 2;
  }
  std::vector<CookEntry> entries;
  std::string error;
  if (!cook_all(ctx, entries, error)) {
    fprintf(stderr, "dunmorvale-cook: %s\n", error.c_str());
    return 1;
  }
  printf("dunmorvale-cook: %zu files and catalog.qna in %s\n", entries.size(), ctx.root.c_str());
  return 0;
}
