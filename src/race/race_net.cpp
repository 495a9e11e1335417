/*
 * Fills the network client's hooks from the race's slot table, history, terrain and demo recorder,
 * and keeps the race's network mode in step with the connection. race_connect_net installs the
 * hooks once, and the client then calls them. Through reset_race it starts a server race with
 * remote riders already in their slots. Through the state and timing hooks it feeds remote riders'
 * histories and reports the local rider. race_net_tic notices when the connection has dropped and
 * returns the race to offline play. The sent-erode ring and the stats are shared across races
 * until race_net_reset_stats clears them.
 */
#include "race/race_net.h"

#include <climits>
#include <cstring>

#include "base/alloc.h"
#include "config/config.h"
#include "bike/assembly.h"
#include "bike/bike.h"
#include "bike/crash.h"
#include "net/client.h"
#include "net/file_transfer.h"
#include "base/log.h"
#include "race/race.h"
#include "race/race_replay.h"
#include "race/running_order.h"
#include "replay/demo.h"
#include "replay/history.h"
#include "track/deform.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

// A remote timing index beyond this is not a lap anyone rides: ignored, so a
// bad message cannot make a timing list grow without end.
constexpr int remote_timing_index_limit = 100000;
// "Never updated": far enough back that a race tic minus it is always more
// than a second, and never overflows.
constexpr int never_updated = INT_MIN / 2;
// Our own erode packets come back from the server; the last ones sent are
// remembered by hash to tell them from the other riders'.
constexpr int sent_erode_memory = 256;

// Network-mode state of the race: lives for the process.
int start_order[max_slots];
// Counters only. Nothing in this file reads them back to make a decision.
RaceNetStats stats;
void (*chat_observer)(const char *text);
// A ring of hashes of the latest sent erode packets. Once 256 have been sent, each new one
// overwrites the oldest, so only the most recent 256 are recognised as echoes.
uint64_t sent_erodes[sent_erode_memory];
int sent_erode_next;

// A byte-wise xor-then-multiply hash. Equal packets always give equal hashes, which is all the
// echo test needs.
uint64_t packet_hash(const uint8_t *bytes, int length) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (int i = 0; i < length; i++) {
    h ^= bytes[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// Null whenever the race is not connected, so the local-state hooks report nothing offline.
Slot *local_slot() {
  const RaceNetwork &n = race_network();
  return n.connected ? race_slot(n.local_slot) : nullptr;
}

// --- the hooks -------------------------------------------------------------------

int track_installed(const char *dir) {
  for (int i = 0; i < track_count(); i++)
    if (strcmp(track_dir(i), dir) == 0) return 1;
  return 0;
}

void send_erode(const uint8_t *packet, int length) {
  sent_erodes[sent_erode_next] = packet_hash(packet, length);
  sent_erode_next = (sent_erode_next + 1) % sent_erode_memory;
  stats.erodes_sent++;
  net_send_deformation(packet, length);
}

// The riders the server described go into their slots before the reset
// builds their bikes.
void take_remote_rider(int slot) {
  const RiderInfo *r = net_slot_rider(slot);
  Slot *s = race_slot(slot);
  if (!r || !s) return;
  // A rider whose server record names no bike gets this model, so the reset always has one to
  // build.
  s->bike_model = intern_string(r->bike[0] ? r->bike : "yz250f(2017)");
  s->name = intern_string(r->name);
  // The number is copied at the slot's fixed size and then terminated, so a longer number from the
  // server is cut to max_rider_number_length characters.
  memcpy(s->number, r->number, sizeof s->number);
  s->number[sizeof s->number - 1] = 0;
  // Slot textures: rider body, helmet, bike graphics, wheels.
  const char *textures[4] = {r->rider_texture, r->head_texture, r->bike_texture, r->wheel_texture};
  // An empty texture name becomes null, which the slot reads as the default texture.
  for (int k = 0; k < 4; k++) s->textures[k] = textures[k][0] ? intern_string(textures[k]) : nullptr;
}

int reset_race(const NetRaceSetup *setup, uint8_t loaded_hash[track_hash_size]) {
  RaceNetwork &n = race_network();
  n.connected = 1;
  n.gate_position = setup->gate_position;
  n.gate_drop_tic = setup->gate_drop;
  n.local_slot = setup->my_slot;
  n.track = setup->track;
  // The server places only the local rider; the others are posed from their
  // histories, so their own start places do not matter.
  for (int i = 0; i < max_slots; i++) start_order[i] = i;
  // Only the local slot gets the server's gate position. Every other slot keeps its own index,
  // since remote riders are posed from their histories.
  if (setup->my_slot >= 0 && setup->my_slot < max_slots) start_order[setup->my_slot] = setup->gate_position;
  n.start_order = start_order;
  // Every slot starts as never updated, so remote riders stay hidden until a state arrives.
  for (int &t : n.last_update_tic) t = never_updated;

  // Server kinds other than local and network stay zero, which is slot_kind_empty.
  int kinds[max_slots] = {};
  for (int i = 0; i < max_slots; i++) {
    if (setup->kinds[i] == net_kind_local) {
      kinds[i] = slot_kind_human;
    } else if (setup->kinds[i] == net_kind_network) {
      kinds[i] = slot_kind_network;
      // This must run before race_reset, which builds the bikes from these slot fields.
      take_remote_rider(i);
    }
  }
  set_erode_server_sink(send_erode);
  stats.races++;
  // A server's race is recorded like a local one when "Record Demo" is on.
  int ok = race_reset(kinds, 0, game_settings().record.selected == 1, setup->duration, setup->laps,
                      game_settings().skill.selected);
  // The track hash is copied only on a successful load that produced a hash. Otherwise the
  // caller's buffer is left as it was.
  if (ok && track_hash()) memcpy(loaded_hash, track_hash(), track_hash_size);
  return ok;
}

void clear_histories() { clear_history(); }

int32_t race_tic_now() { return race_state().tic; }

void set_race_tic(int32_t tic) { race_state().tic = tic; }

int is_remote(int slot) {
  const Slot *s = race_slot(slot);
  return s && s->bike && s->drive_mode == drive_history ? 1 : 0;
}

void add_remote_state(int slot, int32_t tic, const PackedBikeState *state) {
  add_state_to_history(slot, *state, tic);
  // Records the race tic when the state arrived, not the server's tic. race_net_hidden measures
  // its one-second silence from this value.
  race_network().last_update_tic[slot] = race_state().tic;
  stats.remote_states[slot]++;
}

int pack_local_state(PackedBikeState *out) {
  Slot *s = local_slot();
  if (!s || !s->bike) return 0;
  *out = pack_bike_state(s->bike, race_pack_terrain());
  return 1;
}

int local_timing(int *count, int32_t *last_tic) {
  Slot *s = local_slot();
  if (!s || !s->bike) return 0;
  *count = s->timing.next_gate;
  *last_tic = s->timing.next_gate > 0 ? gate_tic(&s->timing, s->timing.next_gate - 1) : -1;
  return 1;
}

void set_remote_timing(int slot, int index, int32_t tic) {
  Slot *s = race_slot(slot);
  // Out-of-range indices are dropped before they touch the timing list.
  if (!s || !s->bike || index < 0 || index >= remote_timing_index_limit) return;
  // After these three steps next_gate is index + 1, whatever it was before.
  set_next_gate(&s->timing, index);
  gate_stamp(&s->timing, index, tic);
  set_next_gate(&s->timing, index + 1);
  stats.timing_received++;
}

void standings_changed() { update_running_order(); }

// Texts are cut to the record's fields.
void copy_text(char *to, int size, const char *from) {
  int n = 0;
  // A null source gives an empty string. At most size - 1 characters are copied, so the result
  // always fits and is terminated.
  for (; from && from[n] && n < size - 1; n++) to[n] = from[n];
  to[n] = 0;
}

void local_rider(RiderInfo *out) {
  SetupSettings &setup = setup_settings();
  copy_text(out->bike, sizeof out->bike, choice_text(&setup.bike));
  copy_text(out->rider_texture, sizeof out->rider_texture, setup.rider_texture.text);
  copy_text(out->bike_texture, sizeof out->bike_texture, setup.bike_texture.text);
  copy_text(out->wheel_texture, sizeof out->wheel_texture, setup.wheel_texture.text);
  copy_text(out->head_texture, sizeof out->head_texture, setup.head_texture.text);
  copy_text(out->number, sizeof out->number, setup.number.text);
  copy_text(out->name, sizeof out->name, setup.name.text);
}

void apply_deformation(const uint8_t *packet, int length) {
  const Terrain *t = track_terrain();
  if (!t) return;
  // Every packet is applied, echoes of our own included. The hash test below only decides which
  // counter it adds to.
  erode_receive(t, packet, length);
  stats.erodes_received++;
  uint64_t h = packet_hash(packet, length);
  for (uint64_t sent : sent_erodes)
    if (sent == h) return;
  stats.erodes_foreign++;
}

void set_erosion(int amount) { race_state().erosion_rate = amount; }

void set_knockout(const int32_t extra[knockout_count]) {
  static_assert(knockout_count == extra_crash_time_slots, "one extra crash time per knockout value");
  for (int i = 0; i < knockout_count; i++) set_extra_crash_time(i, extra[i]);
}

void set_off_course(double bias, double scale) {
  RaceNetwork &n = race_network();
  n.off_course_bias = static_cast<float>(bias);
  n.off_course_scale = static_cast<float>(scale);
}

int arcade_off() {
  set_arcade_allowed(0);
  for (int i = 0; i < max_slots; i++) {
    Slot *s = race_slot(i);
    // Only locally driven bikes lose arcade physics. History-driven ones follow their recorded
    // states.
    if (s->bike && s->drive_mode == drive_local) s->bike->arcade = 0;
  }
  // Tells the client whether the local player had arcade selected in the setup.
  return setup_settings().arcade.selected == 1;
}

void record_demo(int chunk_type, const uint8_t *data, int length) {
  if (chunk_type == chunk_chat) {
    stats.chat_received++;
    if (chat_observer) {
      char text[net_datagram_buffer_size];
      // The chat text is cut to net_datagram_max bytes before it is terminated for the observer.
      int n = length < net_datagram_max ? length : net_datagram_max;
      memcpy(text, data, static_cast<size_t>(n));
      text[n] = 0;
      chat_observer(text);
    }
  }
  // Every chunk, chat included, goes into a demo being recorded.
  if (demo_recording()) demo_write_event(chunk_type, data, length);
}

// The race goes on offline once the connection has ended.
void leave_network_mode() {
  RaceNetwork &n = race_network();
  n.connected = 0;
  // A gate position of max_slots is what network_phase reads as only watching.
  n.gate_position = max_slots;
  n.start_order = nullptr;
  n.track = nullptr;
  set_erode_server_sink(nullptr);
  set_arcade_allowed(1);
  file_send_cancel();
  // A rate of -1 means the server decides. With no server it falls back to 0, no erosion.
  if (race_state().erosion_rate < 0) race_state().erosion_rate = 0;
}

}  // namespace

void race_connect_net() {
  NetHooks h = {};
  h.track_installed = track_installed;
  h.reset_race = reset_race;
  h.clear_histories = clear_histories;
  h.race_tic = race_tic_now;
  h.set_race_tic = set_race_tic;
  h.is_remote = is_remote;
  h.add_remote_state = add_remote_state;
  h.pack_local_state = pack_local_state;
  h.local_timing = local_timing;
  h.set_remote_timing = set_remote_timing;
  h.standings_changed = standings_changed;
  h.local_rider = local_rider;
  h.apply_deformation = apply_deformation;
  h.set_erosion = set_erosion;
  h.set_knockout = set_knockout;
  h.set_off_course = set_off_course;
  h.arcade_off = arcade_off;
  h.record_demo = record_demo;
  h.file_reply = file_send_reply;
  h.file_step = file_send_step;
  net_set_hooks(&h);
  // Calling this again rebuilds the same table and also zeroes the stats and the sent-erode ring.
  race_net_reset_stats();
}

void race_net_tic(double now) {
  net_client_run(now);
  // The drop is checked after the client has run, so a connection that ends during this run is
  // left on the same tic.
  if (race_network().connected && !net_connected()) leave_network_mode();
}

void race_net_clear_slots() {
  RaceNetwork &n = race_network();
  for (int &t : n.last_update_tic) t = never_updated;
}

void race_net_remote_update(int slot) {
  Slot *s = race_slot(slot);
  if (s && s->bike) bike_decay_activity(s->bike);
}

int race_net_hidden(int slot) {
  const RaceNetwork &n = race_network();
  if (!n.connected || slot == n.local_slot) return 0;
  const RaceState &race = race_state();
  const Slot *s = race_slot(slot);
  if (!s || s->drive_mode != drive_history) return 0;
  // For example, with 128 tics per second, a slot last updated at tic 4800 is hidden from tic 4928
  // on.
  if (race.tic - n.last_update_tic[slot] >= tics_per_second) return 1;
  const Slot *own = race_slot(n.local_slot);
  // The off-course rule applies only once off_course_bias seconds have passed since the drop (10 s
  // gives 1280 tics), at least two riders are in the running order, and the local rider has
  // started timing, not finished and is on course.
  bool rule = race.tic >= race.gate_drop_tic + static_cast<int>(n.off_course_bias * tics_per_second) &&
              race.running_count >= 2 && own && own->bike && own->timing.next_gate > 0 &&
              !rider_finished(n.local_slot) && !off_course(n.local_slot);
  // When the rule applies, remote riders who have finished, have no timing yet, or are off course
  // are hidden.
  return rule && (rider_finished(slot) || s->timing.next_gate == 0 || off_course(slot)) ? 1 : 0;
}

const RaceNetStats &race_net_stats() { return stats; }

void race_net_reset_stats() {
  stats = RaceNetStats{};
  // Clearing the hashes also drops echo recognition for packets sent before the reset.
  for (uint64_t &h : sent_erodes) h = 0;
  sent_erode_next = 0;
}

void race_net_set_chat_observer(void (*observer)(const char *text)) { chat_observer = observer; }
