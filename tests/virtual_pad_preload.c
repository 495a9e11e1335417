/* A test tool, loaded into the game with LD_PRELOAD: when the game starts
 * SDL's game controller library it plugs in one of SDL's virtual game
 * controllers ("Test Pad", fifteen buttons and six axes in SDL's order), and
 * each time the game pumps its events it applies the lines written to the
 * FIFO named by TORVANE_TEST_PAD:
 *   button N 0|1     release or press button N
 *   axis N VALUE     move axis N to VALUE (-32768..32767)
 * The triggers (axes 4 and 5) start released, at -32768, as on real pads. */
#define _GNU_SOURCE
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static SDL_Joystick *pad = NULL;
static int fifo = -1;
static char pending[4096];
static size_t pending_length = 0;

static void plug_in(void) {
  SDL_VirtualJoystickDesc desc;
  memset(&desc, 0, sizeof desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = 6;
  desc.nbuttons = 15;
  desc.vendor_id = 0x7e57;
  desc.product_id = 0x0001;
  desc.name = "Test Pad";
  int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) {
    fprintf(stderr, "virtual pad: %s\n", SDL_GetError());
    return;
  }
  pad = SDL_JoystickOpen(index);
  if (!pad) return;
  SDL_JoystickSetVirtualAxis(pad, 4, -32768);
  SDL_JoystickSetVirtualAxis(pad, 5, -32768);
  const char *path = getenv("TORVANE_TEST_PAD");
  if (path) fifo = open(path, O_RDONLY | O_NONBLOCK);
}

static void apply(const char *line) {
  int n = 0, value = 0;
  if (sscanf(line, "button %d %d", &n, &value) == 2)
    SDL_JoystickSetVirtualButton(pad, n, value ? SDL_PRESSED : SDL_RELEASED);
  else if (sscanf(line, "axis %d %d", &n, &value) == 2) SDL_JoystickSetVirtualAxis(pad, n, (Sint16)value);
  else fprintf(stderr, "virtual pad: not understood: %s\n", line);
}

static void read_commands(void) {
  if (fifo < 0 || !pad) return;
  for (;;) {
    ssize_t got = read(fifo, pending + pending_length, sizeof pending - 1 - pending_length);
    if (got <= 0) break;
    pending_length += (size_t)got;
    pending[pending_length] = 0;
    char *newline;
    while ((newline = strchr(pending, '\n')) != NULL) {
      *newline = 0;
      apply(pending);
      size_t used = (size_t)(newline + 1 - pending);
      memmove(pending, newline + 1, pending_length - used + 1);
      pending_length -= used;
    }
    if (pending_length >= sizeof pending - 1) pending_length = 0;
  }
}

int SDL_InitSubSystem(Uint32 flags) {
  static int (*real)(Uint32) = NULL;
  if (!real) real = (int (*)(Uint32))dlsym(RTLD_NEXT, "SDL_InitSubSystem");
  int status = real(flags);
  if (status == 0 && (flags & SDL_INIT_GAMECONTROLLER) && !pad) plug_in();
  return status;
}

int SDL_PollEvent(SDL_Event *event) {
  static int (*real)(SDL_Event *) = NULL;
  if (!real) real = (int (*)(SDL_Event *))dlsym(RTLD_NEXT, "SDL_PollEvent");
  read_commands();
  return real(event);
}
