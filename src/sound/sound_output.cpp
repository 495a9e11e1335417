#include "sound/sound_output.h"

namespace {

// Installed while an audio driver is open; lives for the process.
const SoundOutput *installed = nullptr;

}  // namespace

void sound_output_install(const SoundOutput *output) { installed = output; }
const SoundOutput *sound_output() { return installed; }
