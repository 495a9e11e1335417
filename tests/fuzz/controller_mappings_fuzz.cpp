// The player's controller mapping file: its lines go to SDL one by one.
// Whatever the bytes, every line is taken or refused with a reason, the
// count of refused lines is no more than the lines there are, and a mapping
// SDL took can be asked for again. Seeds: made-up lines in SDL's format,
// comments, blank lines, lines for other platforms and broken ones.
#include <SDL.h>

#include <cstdint>

#include "platform/input.h"
#include "base/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int runs = 0;
  if (runs == 0) hovl_log("HOVL_LOGFILE=/dev/null");
  // SDL keeps every mapping it took until the library stops: start it over
  // now and then so that a long run does not grow without end.
  if (runs++ % 2000 == 0) {
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return 0;
  }
  if (size > 1 << 20) return 0;
  int lines = 1;
  for (size_t i = 0; i < size; i++) lines += data[i] == '\n';
  int refused = input_add_controller_mappings(reinterpret_cast<const char *>(data), static_cast<int>(size), "fuzz");
  if (refused < 0 || refused > lines) __builtin_trap();
  for (int i = 0; i < SDL_GameControllerNumMappings() && i < 4; i++) {
    char *mapping = SDL_GameControllerMappingForIndex(i);
    if (!mapping) __builtin_trap();
    SDL_free(mapping);
  }
  return 0;
}
