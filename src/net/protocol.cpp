/*
 * Converts race-protocol datagrams between ClientMessage or ServerMessage records and
 * little-endian bytes, and implements the reliable channel, the rider info text, the server's text
 * commands, the password proof and the race length text. The encoders and decoders for each
 * direction share two tables: the fixed length of each type and which types carry a trailing
 * payload. The reliable queue functions build their datagrams with those same encoders. A
 * ReliableChannel keeps an outgoing queue, whose head alone is resent until reliable_acknowledge
 * removes it. It also keeps an early list sorted by sequence, which reliable_receive fills and
 * reliable_take_early drains after each in-order delivery; reliable_reset frees both arrays and
 * zeroes the channel.
 */
#include "net/protocol.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/alloc.h"
#include "base/ripemd160.h"

// Writes the two's-complement bits low byte first, so -2 becomes FE FF FF FF; converting to
// uint32_t first keeps the shifts off a signed value.
void wire_put_i32(uint8_t *at, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

// Assembles the bytes in unsigned arithmetic and converts back, so FE FF FF FF reads as -2 again.
int32_t wire_get_i32(const uint8_t *at) {
  uint32_t v = static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
               static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
  return static_cast<int32_t>(v);
}

// Keeps only the low 16 bits: 70000 (0x11170) is written as 70 11 and reads back as 4464.
void wire_put_u16(uint8_t *at, int value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// The result is always 0..65535; the bytes 34 12 read as 0x1234.
int wire_get_u16(const uint8_t *at) { return at[0] | at[1] << 8; }

namespace {

// The fixed part of each type; -1 for types that do not exist in a direction.
int client_fixed_length(int type) {
  switch (type) {
    case msg_contact: return 21;
    case msg_client_info: return 41;
    case msg_track_ack: return 13;
    case msg_bike_ack: return 17;
    case msg_loaded: return 13;
    case msg_state: return state_message_size;
    case msg_restart_request: return 13;
    case msg_restart_ack: return 13;
    case msg_disconnect: return 9;
    case msg_reliable: return reliable_client_header;
    case msg_ack: return 13;
    default: return -1;
  }
}

// For msg_states only the 17-byte header is fixed and the records arrive as the tail, so a states
// datagram with no records still decodes.
int server_fixed_length(int type) {
  switch (type) {
    case msg_server_full: return 1;
    case msg_hello: return 13;
    case msg_track: return 37;
    case msg_rider_info: return 9;
    case msg_start: return 9;
    case msg_time: return 13;
    case msg_states: return state_records_offset;
    case msg_server_13: return 5;
    case msg_restart: return 5;
    case msg_disconnected: return 1;
    case msg_refusal: return 1;
    case msg_reliable: return reliable_server_header;
    case msg_ack: return 5;
    case msg_redirect: return 5;
    default: return -1;
  }
}

// Types whose datagram ends with a text or payload of any length.
bool client_has_tail(int type) { return type == msg_client_info || type == msg_reliable; }
bool server_has_tail(int type) {
  return type == msg_track || type == msg_rider_info || type == msg_start || type == msg_states ||
         type == msg_refusal || type == msg_reliable || type == msg_redirect;
}

}  // namespace

int encode_client_message(const ClientMessage *m, uint8_t *out, int size) {
  // A type unknown in this direction gives -1, and the message encodes to nothing.
  int fixed = client_fixed_length(m->type);
  if (fixed < 0) return 0;
  // This parses as (has tail and data non-null) ? data_length : 0. A null data pointer therefore
  // sends no tail even when data_length is set, and types without a tail ignore data.
  int tail = client_has_tail(m->type) && m->data ? m->data_length : 0;
  // A negative data_length refuses the whole message. The fixed part and the tail must fit
  // together, so a client info with 982 bytes of text needs a size of 1023.
  if (tail < 0 || fixed + tail > size) return 0;
  // Zeroing first leaves every fixed byte that no field writes at zero, such as contact bytes
  // 2..4.
  memset(out, 0, static_cast<size_t>(fixed));
  out[0] = static_cast<uint8_t>(m->type);
  // Contact has no slot or connection id, so it is finished here with its own layout.
  if (m->type == msg_contact) {
    out[1] = m->password_flag ? 1 : 0;
    wire_put_i32(out + 5, m->identity_a);
    wire_put_i32(out + 9, m->protocol_value);
    wire_put_i32(out + 13, m->nonce);
    wire_put_i32(out + 17, m->identity_b);
    return fixed;
  }
  // Every other client type starts with the slot at byte 1 and the connection id at byte 5.
  wire_put_i32(out + 1, m->slot);
  wire_put_i32(out + 5, m->connection_id);
  switch (m->type) {
    case msg_client_info:
      memcpy(out + 9, m->proof, 4);
      wire_put_i32(out + 13, m->identity_a);
      wire_put_i32(out + 17, m->nonce);
      memcpy(out + 21, m->token, client_token_size);
      break;
    case msg_track_ack:
    case msg_loaded:
    case msg_restart_request:
    case msg_restart_ack: wire_put_i32(out + 9, m->race_id); break;
    case msg_bike_ack:
      wire_put_i32(out + 9, m->race_id);
      wire_put_i32(out + 13, m->last_rider);
      break;
    case msg_state:
      wire_put_i32(out + 9, m->race_id);
      wire_put_i32(out + 13, m->highest_server_tic);
      wire_put_i32(out + 17, m->local_tic);
      // The packed bike state fills bytes 21 up to the fixed length state_message_size.
      memcpy(out + 21, m->state.bytes, packed_bike_state_size);
      break;
    case msg_reliable:
      wire_put_i32(out + 9, m->sequence);
      out[13] = static_cast<uint8_t>(m->kind);
      break;
    case msg_ack: wire_put_i32(out + 9, m->sequence); break;
    default: break;
  }
  if (tail) memcpy(out + fixed, m->data, static_cast<size_t>(tail));
  return fixed + tail;
}

int decode_client_message(const uint8_t *bytes, int length, ClientMessage *m) {
  *m = ClientMessage{};
  if (length < 1) return 0;
  // msg_state and msg_states share type 11; on this side, 11 is read with the single-state client
  // layout.
  m->type = bytes[0];
  int fixed = client_fixed_length(m->type);
  // This check comes before any field is read, so every fixed offset used below lies inside
  // length.
  if (fixed < 0 || length < fixed) return 0;
  if (client_has_tail(m->type)) {
    // The pointer refers into the caller's buffer without copying. A datagram exactly fixed bytes
    // long gives data_length 0, with data pointing just past its end.
    m->data = bytes + fixed;
    m->data_length = length - fixed;
  }
  if (m->type == msg_contact) {
    m->password_flag = bytes[1];
    m->identity_a = wire_get_i32(bytes + 5);
    m->protocol_value = wire_get_i32(bytes + 9);
    m->nonce = wire_get_i32(bytes + 13);
    m->identity_b = wire_get_i32(bytes + 17);
    // Returns 1 without filling slot or connection_id, which contact does not carry.
    return 1;
  }
  m->slot = wire_get_i32(bytes + 1);
  m->connection_id = wire_get_i32(bytes + 5);
  switch (m->type) {
    case msg_client_info:
      memcpy(m->proof, bytes + 9, 4);
      m->identity_a = wire_get_i32(bytes + 13);
      m->nonce = wire_get_i32(bytes + 17);
      memcpy(m->token, bytes + 21, client_token_size);
      break;
    case msg_track_ack:
    case msg_loaded:
    case msg_restart_request:
    case msg_restart_ack: m->race_id = wire_get_i32(bytes + 9); break;
    case msg_bike_ack:
      m->race_id = wire_get_i32(bytes + 9);
      m->last_rider = wire_get_i32(bytes + 13);
      break;
    case msg_state:
      m->race_id = wire_get_i32(bytes + 9);
      m->highest_server_tic = wire_get_i32(bytes + 13);
      m->local_tic = wire_get_i32(bytes + 17);
      memcpy(m->state.bytes, bytes + 21, packed_bike_state_size);
      break;
    case msg_reliable:
      m->sequence = wire_get_i32(bytes + 9);
      m->kind = bytes[13];
      break;
    case msg_ack: m->sequence = wire_get_i32(bytes + 9); break;
    default: break;
  }
  return 1;
}

int encode_server_message(const ServerMessage *m, uint8_t *out, int size) {
  int fixed = server_fixed_length(m->type);
  if (fixed < 0) return 0;
  int tail = server_has_tail(m->type) && m->data ? m->data_length : 0;
  if (tail < 0 || fixed + tail > size) return 0;
  memset(out, 0, static_cast<size_t>(fixed));
  out[0] = static_cast<uint8_t>(m->type);
  // Server messages have no common header; each type places its own fields from byte 1.
  switch (m->type) {
    case msg_hello:
      wire_put_i32(out + 1, m->slot);
      wire_put_i32(out + 5, m->connection_id);
      wire_put_i32(out + 9, m->version);
      break;
    case msg_track:
      wire_put_i32(out + 1, m->race_id);
      wire_put_i32(out + 5, m->duration);
      wire_put_i32(out + 9, m->laps);
      wire_put_i32(out + 13, m->gate_drop);
      memcpy(out + 17, m->track_hash, track_hash_size);
      break;
    case msg_rider_info:
      wire_put_i32(out + 1, m->race_id);
      wire_put_i32(out + 5, m->slot);
      break;
    case msg_start:
      wire_put_i32(out + 1, m->race_id);
      wire_put_i32(out + 5, m->gate_position);
      break;
    case msg_time:
    case msg_states:
      wire_put_i32(out + 1, m->race_id);
      wire_put_i32(out + 5, m->server_tic);
      wire_put_i32(out + 9, m->echo);
      // Time and states share their first three fields; only states adds the record count at byte
      // 13, which ends its 17-byte header.
      if (m->type == msg_states) wire_put_i32(out + 13, m->record_count);
      break;
    case msg_server_13: wire_put_i32(out + 1, m->value); break;
    case msg_restart: wire_put_i32(out + 1, m->race_id); break;
    case msg_reliable:
      wire_put_i32(out + 1, m->sequence);
      out[5] = static_cast<uint8_t>(m->kind);
      break;
    case msg_ack: wire_put_i32(out + 1, m->sequence); break;
    case msg_redirect: wire_put_i32(out + 1, m->nonce); break;
    default: break;
  }
  if (tail) memcpy(out + fixed, m->data, static_cast<size_t>(tail));
  return fixed + tail;
}

int decode_server_message(const uint8_t *bytes, int length, ServerMessage *m) {
  *m = ServerMessage{};
  if (length < 1) return 0;
  m->type = bytes[0];
  int fixed = server_fixed_length(m->type);
  if (fixed < 0 || length < fixed) return 0;
  if (server_has_tail(m->type)) {
    m->data = bytes + fixed;
    m->data_length = length - fixed;
  }
  switch (m->type) {
    case msg_hello:
      m->slot = wire_get_i32(bytes + 1);
      m->connection_id = wire_get_i32(bytes + 5);
      m->version = wire_get_i32(bytes + 9);
      break;
    case msg_track:
      m->race_id = wire_get_i32(bytes + 1);
      m->duration = wire_get_i32(bytes + 5);
      m->laps = wire_get_i32(bytes + 9);
      m->gate_drop = wire_get_i32(bytes + 13);
      memcpy(m->track_hash, bytes + 17, track_hash_size);
      break;
    case msg_rider_info:
      m->race_id = wire_get_i32(bytes + 1);
      m->slot = wire_get_i32(bytes + 5);
      break;
    case msg_start:
      m->race_id = wire_get_i32(bytes + 1);
      m->gate_position = wire_get_i32(bytes + 5);
      break;
    case msg_time:
    case msg_states:
      m->race_id = wire_get_i32(bytes + 1);
      m->server_tic = wire_get_i32(bytes + 5);
      m->echo = wire_get_i32(bytes + 9);
      if (m->type == msg_states) m->record_count = wire_get_i32(bytes + 13);
      break;
    case msg_server_13: m->value = wire_get_i32(bytes + 1); break;
    case msg_restart: m->race_id = wire_get_i32(bytes + 1); break;
    case msg_reliable:
      m->sequence = wire_get_i32(bytes + 1);
      m->kind = bytes[5];
      break;
    case msg_ack: m->sequence = wire_get_i32(bytes + 1); break;
    case msg_redirect: m->nonce = wire_get_i32(bytes + 1); break;
    default: break;
  }
  return 1;
}

// Slot and ping go out as 16 bits, so values above 65535 lose their high bits. A record is 8
// header bytes followed by the packed state.
void encode_state_record(const StateRecord *r, uint8_t out[state_record_size]) {
  wire_put_u16(out, r->slot);
  wire_put_u16(out + 2, r->ping);
  wire_put_i32(out + 4, r->tic);
  memcpy(out + 8, r->state.bytes, packed_bike_state_size);
}

int state_record_at(const ServerMessage *m, int index, StateRecord *out) {
  // This works only on a decoded states message, whose data pointer starts at the first record.
  if (m->type != msg_states || index < 0 || !m->data) return 0;
  // The records start at byte 17; record i ends at 17 + 47 (i + 1).
  if (static_cast<long>(state_record_size) * (index + 1) > m->data_length) return 0;
  // Bounds come from data_length, not from the announced record_count, so a record is returned
  // only when its bytes arrived. Index 2 needs 141 data bytes; the product is formed in long.
  const uint8_t *at = m->data + static_cast<long>(state_record_size) * index;
  out->slot = wire_get_u16(at);
  out->ping = wire_get_u16(at + 2);
  out->tic = wire_get_i32(at + 4);
  memcpy(out->state.bytes, at + 8, packed_bike_state_size);
  return 1;
}

// --- reliable payloads --------------------------------------------------------

int decode_timing_update(const uint8_t *payload, int length, TimingUpdate *out) {
  // count is cleared first so that a refused payload leaves no entries to walk. race_id may
  // already be set when 0 is returned.
  out->count = 0;
  if (length < 8) return 0;
  out->race_id = wire_get_i32(payload);
  int32_t count = wire_get_i32(payload + 4);
  // The upper bound protects the fixed entries array, and 12L keeps the size sum in long; a count
  // of 3 needs 8 + 36 = 44 bytes.
  if (count < 0 || count > timing_entries_max || 8 + 12L * count > length) return 0;
  for (int i = 0; i < count; i++) {
    const uint8_t *at = payload + 8 + 12 * i;
    out->entries[i] = {wire_get_i32(at), wire_get_i32(at + 4), wire_get_i32(at + 8)};
  }
  out->count = count;
  return 1;
}

int encode_timing_update(const TimingUpdate *u, uint8_t *out, int size) {
  // Counts outside 0..timing_entries_max are rejected before any byte is written; the written
  // size, 8 + 12N, is also the return value.
  if (u->count < 0 || u->count > timing_entries_max || 8 + 12 * u->count > size) return 0;
  wire_put_i32(out, u->race_id);
  wire_put_i32(out + 4, u->count);
  for (int i = 0; i < u->count; i++) {
    wire_put_i32(out + 8 + 12 * i, u->entries[i].slot);
    wire_put_i32(out + 12 + 12 * i, u->entries[i].index);
    wire_put_i32(out + 16 + 12 * i, u->entries[i].tic);
  }
  return 8 + 12 * u->count;
}

// --- the reliable channel ---------------------------------------------------

namespace {

// Sequence order that survives the 32-bit wrap.
inline int32_t sequence_distance(int32_t a, int32_t b) {
  // Subtracts in unsigned arithmetic and reinterprets the result, giving the signed gap modulo
  // 2^32. With a = 1 and b = -1 (0xFFFFFFFF) the result is 2, so a counts as two ahead across the
  // wrap.
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Negative lengths become 0. Chat and text are first cut to reliable_text_max, then any kind is
// cut to room. A 500-byte client chat becomes 466 bytes; a 500-byte client timing payload becomes
// 470.
int cut_payload(int kind, int length, int room) {
  if (length < 0) return 0;
  if ((kind == kind_chat || kind == kind_text) && length > reliable_text_max) length = reliable_text_max;
  return length > room ? room : length;
}

ReliableOutgoing *append_outgoing(ReliableChannel *c) {
  // When the waiting block reaches the end of the array while acknowledged slots are free at the
  // front, the block moves to index 0 to reuse them.
  if (c->queue_head > 0 && c->queue_head + c->queue_count == c->queue_capacity) {
    memmove(c->queue, c->queue + c->queue_head, sizeof(ReliableOutgoing) * static_cast<size_t>(c->queue_count));
    c->queue_head = 0;
  }
  grow_array(c->queue, c->queue_head + c->queue_count, c->queue_capacity);
  ReliableOutgoing *o = &c->queue[c->queue_head + c->queue_count++];
  o->sequence = c->next_outgoing;
  // The increment goes through uint32_t, so the sequence wraps from INT32_MAX to INT32_MIN without
  // signed overflow.
  c->next_outgoing = static_cast<int32_t>(static_cast<uint32_t>(c->next_outgoing) + 1);
  // A resend time of 0 makes the message due at the first reliable_due call after it reaches the
  // head.
  o->resend_time = 0;
  return o;
}

}  // namespace

int32_t reliable_queue_client(ReliableChannel *c, int32_t slot, int32_t connection_id, int kind, const void *payload,
                              int length) {
  // On the client side the room is 484 - 14 = 470 payload bytes.
  length = cut_payload(kind, length, reliable_message_room - reliable_client_header);
  ReliableOutgoing *o = append_outgoing(c);
  ClientMessage m = {};
  m.type = msg_reliable;
  m.slot = slot;
  m.connection_id = connection_id;
  m.sequence = o->sequence;
  m.kind = kind;
  m.data = static_cast<const uint8_t *>(payload);
  m.data_length = length;
  // The cut above makes header plus payload fit reliable_message_room, so encoding does not return
  // 0 here; null payload data leaves just the 14-byte header.
  o->length = encode_client_message(&m, o->bytes, reliable_message_room);
  return o->sequence;
}

int32_t reliable_queue_server(ReliableChannel *c, int kind, const void *payload, int length) {
  // On the server side the room is 484 - 6 = 478 bytes, though text kinds still stop at 466.
  length = cut_payload(kind, length, reliable_message_room - reliable_server_header);
  ReliableOutgoing *o = append_outgoing(c);
  ServerMessage m = {};
  m.type = msg_reliable;
  m.sequence = o->sequence;
  m.kind = kind;
  m.data = static_cast<const uint8_t *>(payload);
  m.data_length = length;
  o->length = encode_server_message(&m, o->bytes, reliable_message_room);
  return o->sequence;
}

const ReliableOutgoing *reliable_due(ReliableChannel *c, double now) {
  if (c->queue_count == 0) return nullptr;
  ReliableOutgoing *head = &c->queue[c->queue_head];
  // Only the head is in flight; later entries wait until it is acknowledged.
  if (now < head->resend_time) return nullptr;
  // Rescheduling on return means a caller polling every frame gets the head at most once per
  // interval. A head due at 10.0 is returned then, and next at 10.5 or later.
  head->resend_time = now + reliable_resend_interval;
  return head;
}

void reliable_acknowledge(ReliableChannel *c, int32_t sequence) {
  // An acknowledgment for any other sequence, including a late repeat of one already removed,
  // changes nothing.
  if (c->queue_count == 0 || c->queue[c->queue_head].sequence != sequence) return;
  c->queue_head++;
  c->queue_count--;
  // Resetting the head when the queue is empty lets the next append start at index 0 without a
  // move.
  if (c->queue_count == 0) c->queue_head = 0;
}

int reliable_receive(ReliableChannel *c, int32_t sequence, const uint8_t *datagram, int length) {
  // A positive value means the datagram is ahead of the one awaited.
  int32_t ahead = sequence_distance(sequence, c->expected_incoming);
  // Anything behind the expected sequence was already delivered.
  if (ahead < 0) return reliable_duplicate;
  if (ahead == 0) {
    c->expected_incoming = static_cast<int32_t>(static_cast<uint32_t>(c->expected_incoming) + 1);
    // The in-order datagram is not stored; the caller handles it from its own buffer.
    return reliable_deliver;
  }
  // Finds the insertion point in the early list, which stays sorted in wrap-aware order; an equal
  // sequence at that point is already held.
  int at = 0;
  while (at < c->early_count && sequence_distance(c->early[at].sequence, sequence) < 0) at++;
  if (at < c->early_count && c->early[at].sequence == sequence) return reliable_duplicate;
  // A full list, or a length that does not fit an early entry's buffer, leaves the datagram
  // unstored.
  if (c->early_count == reliable_early_limit || length < 0 || length > net_datagram_buffer_size)
    return reliable_refused;
  // The array is allocated at its full reliable_early_limit size on the first early datagram and
  // kept until reliable_reset.
  if (!c->early) c->early = static_cast<ReliableEarly *>(alloc_or_die(sizeof(ReliableEarly) * reliable_early_limit));
  // Shifts the entries from at onward by one to open a slot. With 5 and 8 held and 7 arriving, 8
  // moves up and 7 goes between them.
  memmove(c->early + at + 1, c->early + at, sizeof(ReliableEarly) * static_cast<size_t>(c->early_count - at));
  c->early[at].sequence = sequence;
  c->early[at].length = length;
  memcpy(c->early[at].bytes, datagram, static_cast<size_t>(length));
  c->early_count++;
  return reliable_kept;
}

int reliable_take_early(ReliableChannel *c, uint8_t *out, int size) {
  // Only the lowest held sequence can be next, and it must equal expected_incoming; a gap leaves
  // everything in place.
  if (c->early_count == 0 || c->early[0].sequence != c->expected_incoming) return 0;
  // A size smaller than the stored length truncates the copy, yet the entry is still consumed.
  int length = c->early[0].length < size ? c->early[0].length : size;
  memcpy(out, c->early[0].bytes, static_cast<size_t>(length));
  c->early_count--;
  // Removes the front entry by moving the rest down, which keeps the list sorted.
  memmove(c->early, c->early + 1, sizeof(ReliableEarly) * static_cast<size_t>(c->early_count));
  c->expected_incoming = static_cast<int32_t>(static_cast<uint32_t>(c->expected_incoming) + 1);
  return length;
}

void reliable_reset(ReliableChannel *c) {
  // Both arrays are freed before the record is zeroed, so later use of the queue or the early list
  // starts from empty pointers.
  tracked_free(c->queue);
  tracked_free(c->early);
  *c = ReliableChannel{};
}

// --- rider info ------------------------------------------------------------

namespace {

void copy_field(char *to, int size, const char *from, int length) {
  // Cuts the length to leave room for the terminator and treats a negative length as empty; with
  // size 4, a five-character field keeps three.
  if (length > size - 1) length = size - 1;
  if (length < 0) length = 0;
  memcpy(to, from, static_cast<size_t>(length));
  to[length] = 0;
}

}  // namespace

int rider_info_text(const RiderInfo *r, int room, char *out, int out_size) {
  // The total length of all seven fields, without separators.
  size_t sum = strlen(r->bike) + strlen(r->rider_texture) + strlen(r->bike_texture) + strlen(r->wheel_texture) +
               strlen(r->head_texture) + strlen(r->number) + strlen(r->name);
  int n;
  // The long form adds four '|' and two newlines, so its length is sum + 6, and it is used only
  // when that is strictly below room. A sum of 459 with room 465 gives 465, which is not below
  // room, so the short form is chosen.
  if (static_cast<long>(sum) + 6 < room)
    n = snprintf(out, static_cast<size_t>(out_size), "%s|%s|%s|%s|%s\n%s\n%s", r->bike, r->rider_texture,
                 r->bike_texture, r->wheel_texture, r->head_texture, r->number, r->name);
  else
    n = snprintf(out, static_cast<size_t>(out_size), "%s\n%s\n%s", r->bike, r->number, r->name);
  // snprintf returns the length it wanted, so n is first clamped to what out can hold.
  if (n < 0) n = 0;
  if (n >= out_size) n = out_size - 1;
  // The short form can still exceed a small room when the name is huge.
  if (n > room) {
    // n is already at most out_size - 1 here, so out[room] lies inside out.
    n = room;
    out[n] = 0;
  }
  return n;
}

void parse_rider_info(const uint8_t *bytes, int length, RiderInfo *out) {
  *out = RiderInfo{};
  // Reads at most length bytes; a NUL byte also ends the text.
  const char *text = reinterpret_cast<const char *>(bytes);
  int at = 0;
  // Line 1: up to five fields split at '|'.
  char *fields[5] = {out->bike, out->rider_texture, out->bike_texture, out->wheel_texture, out->head_texture};
  int field = 0, start = 0;
  // Runs up to at == length inclusive and tests at == length before reading text[at], so a text
  // without a newline still closes its last field.
  for (; at <= length; at++) {
    bool end_of_line = at == length || text[at] == '\n' || text[at] == 0;
    if (end_of_line || text[at] == '|') {
      // Fields past the fifth are counted but dropped, so "a|b|c|d|e|f" keeps a through e.
      if (field < 5) copy_field(fields[field], rider_text_size, text + start, at - start);
      field++;
      start = at + 1;
      if (end_of_line) break;
    }
  }
  // A first line that ends at the end of the text or at a NUL leaves number and name empty.
  if (at >= length || text[at] == 0) return;
  // Line 2: the number, three characters at most.
  start = ++at;
  while (at < length && text[at] != '\n' && text[at] != 0) at++;
  // A longer number keeps its first three characters.
  copy_field(out->number, rider_number_size, text + start, at - start);
  if (at >= length || text[at] == 0) return;
  // Line 3: the name, up to the end of the text.
  start = ++at;
  while (at < length && text[at] != 0) at++;
  // The name runs to the end or to a NUL, so any later newlines stay inside it; it is cut to 63
  // characters.
  copy_field(out->name, rider_name_size, text + start, at - start);
}

// --- text commands -----------------------------------------------------------

namespace {

// The word after leading blanks, followed by a blank or the end; returns what
// follows, or null.
const char *after_word(const char *text, const char *word) {
  while (*text == ' ' || *text == '\t') text++;
  // Matches only the whole word: "erode 5 7" and "  erode" match, but "eroded" does not. The
  // returned pointer sits just past the word.
  size_t n = strlen(word);
  if (strncmp(text, word, n) != 0) return nullptr;
  char next = text[n];
  if (next != 0 && next != ' ' && next != '\t' && next != '\n' && next != '\r') return nullptr;
  return text + n;
}

bool read_int(const char **at, long *value) {
  char *end = nullptr;
  // errno is cleared so that an ERANGE seen below comes from this call alone.
  errno = 0;
  long v = strtol(*at, &end, 10);
  // No digits, or a value outside long, fails without moving *at. strtol skips leading blanks
  // itself, so successive calls read space-separated numbers.
  if (end == *at || errno == ERANGE) return false;
  *value = v;
  *at = end;
  return true;
}

}  // namespace

int parse_text_command(const char *text, TextCommand *out) {
  *out = TextCommand{};
  const char *rest;
  float f;
  // An exact match is required; any trailing text makes the command unknown.
  if (strcmp(text, "no_arcade") == 0) {
    out->kind = command_no_arcade;
  } else if (strncmp(text, "off_course_bias", 15) == 0 && sscanf(text, "off_course_bias %f", &f) == 1 &&
             std::isfinite(f)) {
    // The prefix is compared before sscanf. The blank in the format matches any amount of
    // whitespace, including none, and isfinite rejects infinities and NaN.
    out->kind = command_off_course_bias;
    out->value = f;
  } else if (strncmp(text, "off_course_scale", 16) == 0 && sscanf(text, "off_course_scale %f", &f) == 1 &&
             std::isfinite(f)) {
    out->kind = command_off_course_scale;
    out->value = f;
  } else if ((rest = after_word(text, "knockout"))) {
    out->kind = command_knockout;
    long previous = 0;
    bool reading = true;
    // "knockout 100 200" gives 100 and 200, then 200 for the other fourteen; with no numbers all
    // sixteen are 0. Each value is clamped to 0..knockout_max.
    for (int i = 0; i < knockout_count; i++) {
      long v;
      // After the first missing value every later one repeats the last.
      if (reading && read_int(&rest, &v))
        previous = v < 0 ? 0 : v > knockout_max ? knockout_max : v;
      else
        reading = false;
      out->knockout[i] = static_cast<int32_t>(previous);
    }
  } else if ((rest = after_word(text, "erode"))) {
    long race_id, amount;
    // Both numbers must be present and fit int32, since long may be wider. Otherwise the command
    // is reported as malformed, not unknown.
    if (read_int(&rest, &race_id) && read_int(&rest, &amount) && race_id >= INT32_MIN && race_id <= INT32_MAX &&
        amount >= INT32_MIN && amount <= INT32_MAX) {
      out->kind = command_erode;
      out->race_id = static_cast<int32_t>(race_id);
      out->amount = static_cast<int32_t>(amount);
    } else {
      out->kind = command_erode_malformed;
    }
  } else if (strcmp(text, "sendready") == 0) {
    out->kind = command_sendready;
  } else if (after_word(text, "senddenied")) {
    out->kind = command_senddenied;
  } else if (after_word(text, "version")) {
    out->kind = command_version;
  } else {
    out->kind = command_unknown;
  }
  return out->kind;
}

// --- proofs and texts ---------------------------------------------------------

void password_proof(const char *password, int32_t connection_id, uint8_t proof[4]) {
  memset(proof, 0, 4);
  // A null or empty password gives an all-zero proof without hashing.
  if (!password || !*password) return;
  Ripemd160 r;
  ripemd160_init(&r);
  ripemd160_update(&r, password, strlen(password));
  uint8_t id[4];
  // The connection id is hashed as its four little-endian bytes after the password bytes.
  wire_put_i32(id, connection_id);
  ripemd160_update(&r, id, 4);
  uint8_t digest[20];
  ripemd160_final(&r, digest);
  // Because of the reversed order, wire_get_i32(proof) equals the digest's first four bytes read
  // big-endian.
  proof[0] = digest[3];
  proof[1] = digest[2];
  proof[2] = digest[1];
  proof[3] = digest[0];
}

void build_version_text(char *buffer, int size, unsigned status_a, int status_b, const uint8_t build_id[32],
                        const char *renderer, const char *gl_version) {
  if (size <= 0) return;
  // Holds 64 digits plus the terminator. Each snprintf of size 3 writes two digits and a NUL,
  // which the next pair overwrites.
  char hex[65];
  for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", build_id[i]);
  snprintf(buffer, static_cast<size_t>(size), "version %x %d %s 2019-02-04-1446 snapshot %s %s", status_a, status_b,
           hex, renderer ? renderer : "NULL", gl_version ? gl_version : "NULL");
}

void race_length_text(int32_t duration, int32_t laps, char *buffer, int size) {
  // A size below 1 writes nothing, since there is no room even for the terminator.
  if (size < 1) return;
  const char *lap_word = laps == 1 ? "lap" : "laps";
  // A duration below one tic means no time limit, and laps are printed even when 0, as "0 laps".
  if (duration < 1) {
    snprintf(buffer, static_cast<size_t>(size), "%d %s", laps, lap_word);
    return;
  }
  // Rounds half up through floor(x + 0.5): a duration worth 90 seconds is 1.5 minutes and shows as
  // 2, while 89 seconds is 1.48 and shows as 1.
  int minutes = static_cast<int>(std::floor(duration * seconds_per_tic / 60.0 + 0.5));
  const char *minute_word = minutes == 1 ? "minute" : "minutes";
  // With no laps, only the minutes are printed, for example "3 minutes".
  if (laps < 1)
    snprintf(buffer, static_cast<size_t>(size), "%d %s", minutes, minute_word);
  else
    snprintf(buffer, static_cast<size_t>(size), "%d %s + %d %s", minutes, minute_word, laps, lap_word);
}
