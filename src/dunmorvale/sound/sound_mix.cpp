// The player's mix levels: the mix record file beside the pilot profile, the bus volumes it sets,
// and the game's audio start-up.
#include <string.h>

#include "dunmorvale/sound/sound_director.h"
#include "shell/qn_engine.h"
#include "lib/checksum.h"
#include "lib/format.h"
#include "lib/log.h"
#include "os/os.h"

// Each version's check word: the FNV-1a hash of its level words, folded with its own constant.
static const u32 kMixSaltV1 = 0x6B736D31u;
static const u32 kMixSaltV2 = 0x6B736D32u;

u32 mix_record_check_v1(u32 music, u32 effects) {
  const u32 words[2] = {music, effects};
  return fnv1a32_bytes(words, sizeof words) ^ kMixSaltV1;
}

// Leaves out magic and check itself, so it can be computed while check is still stale.
u32 mix_record_check_v2(const MixRecord* r) {
  const u32 words[4] = {r->music, r->effects, r->voices, r->night};
  return fnv1a32_bytes(words, sizeof words) ^ kMixSaltV2;
}

// Levels run from 0 to 20, so 16 means 80 %. The check comes last because it hashes the fields set
// before it.
void mix_record_defaults(MixRecord* out) {
  out->magic = KS_MIX_MAGIC_V2;
  out->music = 16;
  out->effects = 20;
  out->voices = 18;
  out->night = 0;
  out->check = mix_record_check_v2(out);
}

// Any channel past the night compressor reads and sets the music, as the settings rows do.
static u32* mix_channel_word(MixRecord* mix, u32 channel) {
  switch (channel) {
    case MIX_CHANNEL_EFFECTS:
      return &mix->effects;
    case MIX_CHANNEL_VOICES:
      return &mix->voices;
    case MIX_CHANNEL_NIGHT:
      return &mix->night;
    default:
      return &mix->music;
  }
}

u32 mix_level(const MixRecord* mix, u32 channel) { return *mix_channel_word(const_cast<MixRecord*>(mix), channel); }

// Neither limits the level nor renews the check, which mix_record_write does before saving.
// Callers keep levels within 0..20, and night within 0..1, since mix_record_parse refuses a whole
// record for one value out of range.
void mix_set_level(MixRecord* mix, u32 channel, u32 level) { *mix_channel_word(mix, channel) = level; }

static u32 word_at(const u8* p, u32 offset) {
  return (u32)p[offset] | (u32)p[offset + 1] << 8 | (u32)p[offset + 2] << 16 | (u32)p[offset + 3] << 24;
}

// Accepts 24 bytes of version 2 or 16 bytes of version 1, and returns 0 with out untouched for
// anything else.
u32 mix_record_parse(const void* bytes, u64 size, MixRecord* out) {
  const u8* p = (const u8*)bytes;
  MixRecord c{};
  if (!p || (size != 16 && size != 24)) return 0;
  const u32 magic = word_at(p, 0);
  if (size == 24 && magic == KS_MIX_MAGIC_V2) {
    c.magic = magic;
    c.music = word_at(p, 4);
    c.effects = word_at(p, 8);
    c.voices = word_at(p, 12);
    c.night = word_at(p, 16);
    c.check = word_at(p, 20);
  } else if (size == 16 && magic == KS_MIX_MAGIC_V1 && word_at(p, 12) == mix_record_check_v1(word_at(p, 4), word_at(p, 8))) {
    // The old record has no voice or night level, so they take the default values. The new check
    // lets the record pass the shared test below.
    c.magic = KS_MIX_MAGIC_V2;
    c.music = word_at(p, 4);
    c.effects = word_at(p, 8);
    c.voices = 18;
    c.night = 0;
    c.check = mix_record_check_v2(&c);
  } else {
    return 0;
  }
  if (c.music > 20 || c.effects > 20 || c.voices > 20 || c.night > 1 || c.check != mix_record_check_v2(&c)) return 0;
  *out = c;
  return 1;
}

// A stem of "pilot" gives "pilot.mix"; a length of cap or more counts as failure.
u32 mix_record_path(const char* stem, char* out, u32 cap) {
  if (!stem || !*stem || !out || cap == 0) return 0;
  u32 n = qn_format(out, cap, "%.mix", stem);
  return n > 0 && n < cap;
}

// Leaves usable levels in d->mix whatever the file holds. With no file, mix_stored_valid stays 0,
// so mix_record_changed reports a change and a first save is due.
void mix_record_load(KsDirector* d) {
  mix_record_defaults(&d->mix);
  d->mix_stored_valid = 0;
  if (!d->mix_path || !os_file_exists(d->mix_path)) return;
  const u64 size = os_file_size(d->mix_path);
  u8 bytes[24];
  MixRecord r{};
  // The size is tested before the read, so the file can't overrun the 24-byte buffer.
  if ((size == 16 || size == 24) && os_read_file_range(d->mix_path, 0, (u32)size, bytes) == size &&
      mix_record_parse(bytes, size, &r)) {
    d->mix = r;
    // A migrated version-1 file differs from the record now held, so the next save writes it.
    if (size == 24) {
      d->mix_stored = r;
      d->mix_stored_valid = 1;
    }
    return;
  }
  QN_LOG_WARN("dunmorvale", "KS invalid mix, using defaults");
  // As with the controls: the defaults stand for the damaged file, which is written over only
  // once the player changes a level.
  d->mix_stored = d->mix;
  d->mix_stored_valid = 1;
}

// A level moved and then moved back, with no write between, compares equal because mix_set_level
// leaves check alone.
u32 mix_record_changed(const KsDirector* d) {
  return !d->mix_stored_valid || memcmp(&d->mix, &d->mix_stored, sizeof(MixRecord)) != 0;
}

// Returns 1 only when the file was written. Having no path returns 0 but is not marked as a failed
// save.
u32 mix_record_write(KsDirector* d) {
  d->mix.magic = KS_MIX_MAGIC_V2;
  d->mix.check = mix_record_check_v2(&d->mix);
  if (!d->mix_path) {
    d->mix_save_failed = 0;
    return 0;
  }
  u8 bytes[24];
  // Words go out low byte first, the order word_at reads, whatever the machine's own byte order.
  const u32 words[6] = {d->mix.magic, d->mix.music, d->mix.effects, d->mix.voices, d->mix.night, d->mix.check};
  for (u32 i = 0; i < 6; i++)
    for (u32 b = 0; b < 4; b++) bytes[i * 4 + b] = (u8)(words[i] >> (8 * b));
  const i32 r = os_write_file_atomic(d->mix_path, bytes, sizeof bytes, OS_WRITE_ATOMIC_FLUSH);
  d->mix_save_failed = r != 0;
  // mix_stored is left alone on failure, so the record still counts as changed and can be saved
  // again.
  if (r != 0) return 0;
  d->mix_stored = d->mix;
  d->mix_stored_valid = 1;
  return 1;
}

void master_bus_effect(void* user, f32* samples, u32 frames, u32 rate) { master_bus_process(user, samples, frames, rate); }

// Turns levels into bus volumes: music at 16 becomes 0.8, and effects at 20 become 1.0 on the
// interface bus but 0.63 on the effects bus. The mixer is handed a pointer to d->master, so the
// director must stay in place while the effect is installed. Without a mixer allocator only the
// director's own state is set.
void mix_apply(KsSound* s, KsDirector* d) {
  AudioSystem* mixer = &s->mixer;
  const MixRecord* m = &d->mix;
  d->master.night = (i32)m->night;
  d->effects_ducked = 0;
  if (mixer->allocator) {
    audio_bus_set_effect(mixer, AUDIO_BUS_MASTER, master_bus_effect, &d->master);
    audio_bus_set_volume(mixer, AUDIO_BUS_MUSIC, (f32)m->music * 0.05f);
    audio_bus_set_volume(mixer, AUDIO_BUS_SFX, (f32)m->effects * 0.0315f);
    audio_bus_set_volume(mixer, AUDIO_BUS_UI, (f32)m->effects * 0.05f);
    audio_bus_set_volume(mixer, AUDIO_BUS_VOICE, (f32)m->voices * 0.05f);
  }
  QN_LOG_INFO("dunmorvale", "KS levels music % effects % voices % night %", m->music * 5, m->effects * 5, m->voices * 5,
              m->night);
}

// The order matters: the audit flag is read before soundtrack_open, which installs the bus meters
// only when it is set, and the mix path is built before mix_record_load uses it. A soundtrack that
// fails to open is logged and start-up still completes.
void music_init(KsSound* s, KsDirector* d, Allocator* game_arena, const char* profile_path) {
  Allocator* arena = game_arena;
  d->audit = qn_has_flag("--ks-audio-audit");
  d->no_pcm_cache = qn_has_flag("--ks-no-pcm-cache");
  if (d->audit && arena->alloc) {
    d->audit_log = (AudioAuditLogRecord*)arena->alloc(arena->context, KS_AUDIT_LOG_BYTES, 16, 1);
  }
  // Keeps the audit from reporting -120 dB of gain if it samples before the limiter has processed
  // its first block.
  d->master.min_gain = 1.0f;
  if (profile_path && !d->mix_path && arena->alloc) {
    d->mix_path = (char*)arena->alloc(arena->context, KS_MIX_PATH_CAP, 16, 1);
    // A path that doesn't fit is dropped, and the mix then runs on defaults without being saved.
    if (d->mix_path && !mix_record_path(profile_path, d->mix_path, KS_MIX_PATH_CAP)) d->mix_path = nullptr;
  }
  mix_record_load(d);
  mix_apply(s, d);
  cue_bank_load(s);
  if (qn_has_flag("--ks-no-soundtrack")) {
    d->music.disabled = 1;
    QN_LOG_INFO("dunmorvale", "KS soundtrack disabled");
  } else if (!soundtrack_open(s, d)) {
    QN_LOG_WARN("dunmorvale", "KS soundtrack unavailable, playing without music");
  }
}
