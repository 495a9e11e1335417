// Sound output: where the engine voices play. The game's mixer installs its
// table while an audio driver is open; without one (the server, the race
// runner, a game started with --nosound) the voices keep their state and
// make no sound.
#pragma once
#include <cstdint>

struct Sound;  // the output's own record

struct SoundOutput {
  // `length` unsigned 8-bit samples (null: silence) at `rate` samples a
  // second (0: the output's rate); stopped, not looping. Null on failure.
  Sound *(*create)(int length, const uint8_t *samples, int rate);
  void (*free)(Sound *sound);
  int (*play)(Sound *sound);
  int (*set_rate)(Sound *sound, int samples_per_second);
  int (*set_volume)(Sound *sound, int volume);  // 0 .. 32767
  int (*set_pan)(Sound *sound, int pan);        // -32768 left .. 32767 right
  int (*set_loop)(Sound *sound, int loop);
  // Index of the next sample to play; 0 when not playing.
  int (*position)(Sound *sound);
  // `count` samples in from `position` on, wrapping at the end.
  int (*write)(Sound *sound, int count, const uint8_t *samples, int position);
};

// Null removes the table. The table must live as long as it is installed.
void sound_output_install(const SoundOutput *output);
// The installed table, or null.
const SoundOutput *sound_output();
