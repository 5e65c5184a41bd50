// The run groups the sound own: the driver composes them into the run record, and
// every other area reads them only as the driver hands them over.
#pragma once

#include "dunmorvale/data/ks_records.h"

// Read by the sound director, the soundtrack and the radio; kept by the modes, the bosses and
// the encounter (0 until their modules keep them). Module words are one-frame words.
struct KsSoundCues {
  // Spare words keep the record's layout where a value moved to the field its writer keeps.
  u32 spare_a;
  // The sword lunges' blade contacts with their targets and the tick of the last, for the
  // shutdown summary.
  u32 lunge_hits;
  u32 boss_entrance_tick;
  u32 lunge_contact_tick;
  u32 spare_d;
  f32 attack_alarm_time;
  u32 spare_g;
  u32 hunter_call_tick;
  u32 convoys_launched;
  u32 convoys_cleared;
  u32 convoy_clear_tick;
  u32 spare_b;
  u32 spare_h;
  u32 radio_hold;
  u32 spare_i;
  u32 spare_j;
  u32 raid_answer;
  u32 spare_k;
  u32 hatch_open;
  u32 threat_level;
  u32 spare_l;
  u32 lock_state;
  u32 spare_m;
  u32 spare_c;
  u32 spare_n;
  u32 forge_word;
  u32 flash_word;
  u32 chassis_motions;
  u32 pursuit_word;
  u32 mire_word;
  u32 hive_word;
  u32 backlash_word;
  // The Backlash audit record's lost value (w6 of its audit log record).
  u32 backlash_lost;
};
