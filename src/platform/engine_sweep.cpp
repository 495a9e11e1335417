/*
 * Renders one engine voice offline and saves 16-bit PCM as a WAV file. engine_sweep_render opens
 * the audio readback path and drives a single engine voice with the rpm ramp from
 * engine_sweep_rpm, updating it once every sweep_tics_per_frame tics. It copies one stereo block
 * per tic into a buffer it allocates. wav_write stores such a buffer under a ".tmp" name and
 * renames it into place only after every write succeeded.
 */
#include "platform/engine_sweep.h"

#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/types.h"
#include "assets/file.h"
#include "platform/audio.h"
#include "sound/engine_sound.h"

// A linear ramp clamped at both ends; a zero or negative duration goes straight to to_rpm.
// Example: from 1000 to 9000 over 4 s gives 1000 + 8000 * 1 / 4 = 3000 at 1 s.
float engine_sweep_rpm(const EngineSweep *sweep, double time) {
  if (sweep->seconds <= 0.0f || time >= sweep->seconds) return sweep->to_rpm;
  if (time <= 0.0) return sweep->from_rpm;
  return static_cast<float>(sweep->from_rpm + (sweep->to_rpm - sweep->from_rpm) * time / sweep->seconds);
}

int16_t *engine_sweep_render(const EngineSweep *sweep, int *frames) {
  *frames = 0;
  if (!audio_open_readback(record_audio_rate, record_audio_block, 2)) return nullptr;
  // The tic count is raised to at least one frame and rounded down to whole frames, so 5 becomes 4
  // and 1 becomes 2. Each voice update then covers exactly sweep_tics_per_frame read-back blocks.
  int tics = static_cast<int>(sweep->seconds * tics_per_second);
  if (tics < sweep_tics_per_frame) tics = sweep_tics_per_frame;
  tics -= tics % sweep_tics_per_frame;
  size_t total = static_cast<size_t>(tics) * record_audio_block;
  int16_t *out = static_cast<int16_t *>(alloc_or_die(total * 2 * sizeof(int16_t)));

  // The listener sits on the bike: no Doppler shift, no distance loss, centred.
  SoundListener ear = {};
  ear.right[0] = 1.0f;
  engine_sound_set_listener(&ear);
  EngineVoice voice = {};
  engine_voice_create(&voice, sweep->bike_class, sweep->skin_name);
  EngineSoundInput input = {};
  input.torque = sweep->torque;
  for (int tic = 0; tic < tics; tic++) {
    if (tic % sweep_tics_per_frame == 0) {
      // The rpm is sampled at the frame's first tic and held for the rest of that frame.
      input.rpm = engine_sweep_rpm(sweep, tic * seconds_per_tic);
      engine_voice_update(&input, &voice, 1.0f);
    }
    const int16_t *block = audio_read_back();
    memcpy(out + static_cast<size_t>(tic) * record_audio_block * 2, block,
           sizeof(int16_t) * record_audio_block * 2);
  }
  engine_voice_free(&voice);
  audio_close();
  *frames = static_cast<int>(total);
  return out;
}

namespace {
void put_u32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
}  // namespace

int wav_write(const char *path, const int16_t *samples, int frames, int channels, int rate) {
  // Capping frames * channels at 2^28 keeps data_bytes at most 2^29, so both it and the RIFF size
  // 36 + data_bytes fit in 32 bits.
  if (frames < 0 || channels < 1 || channels > 2 || frames > (1 << 28) / channels) return 0;
  char temp[1040];
  snprintf(temp, sizeof temp, "%s.tmp", path);
  DataFile *file = dfile_open(temp, "wb");
  if (!file) return 0;
  uint32_t data_bytes = static_cast<uint32_t>(frames) * static_cast<uint32_t>(channels) * 2u;
  uint8_t header[44];
  memcpy(header, "RIFF", 4);
  // put_u32 and put_u16 write every field little-endian whatever the host byte order. Byte rate
  // and block align both follow from 16-bit samples.
  put_u32(header + 4, 36 + data_bytes);
  memcpy(header + 8, "WAVEfmt ", 8);
  put_u32(header + 16, 16);
  put_u16(header + 20, 1);  // PCM
  put_u16(header + 22, static_cast<uint16_t>(channels));
  put_u32(header + 24, static_cast<uint32_t>(rate));
  put_u32(header + 28, static_cast<uint32_t>(rate) * static_cast<uint32_t>(channels) * 2u);
  put_u16(header + 32, static_cast<uint16_t>(channels * 2));
  put_u16(header + 34, 16);
  memcpy(header + 36, "data", 4);
  put_u32(header + 40, data_bytes);
  bool ok = dfile_write(file, header, 44) == 44;
  uint8_t buffer[4096];
  size_t count = static_cast<size_t>(frames) * channels;
  for (size_t i = 0; i < count && ok;) {
    int n = 0;
    // Samples go out in runs of up to 2048, which fill the 4096-byte buffer; the loop stops at the
    // first short write.
    for (; n < 2048 && i < count; n++, i++) put_u16(buffer + 2 * n, static_cast<uint16_t>(samples[i]));
    ok = dfile_write(file, buffer, 2 * n) == 2 * n;
  }
  dfile_close(file);
  if (!ok) return 0;
  return dfile_rename(temp, path);
}
