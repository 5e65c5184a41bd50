// Named values of the kind fields that more than one area of the game reads: how a hunter
// died, its wreck's body, the Regent duel's attacks and reactions, and the pilot's weapon kit.
// The numbers are the ones saved files, the census and the sound's tables hold, so each value
// keeps its number; the fields keep their own integer types and compare with these.
#pragma once

#include "dunmorvale/data/ks_math.h"

// KsEnemy::kill_type and WreckSnapshot::kill_type: the weapon that killed a hunter.
enum KillType : i32 {
  KILL_NONE = 0,         // not yet killed by a weapon; a wreck entry of boss debris
  KILL_ORDINARY = 1,     // a gun, a missile, a drone: a snapshot stores this for KILL_NONE
  KILL_BLADE = 2,
  KILL_KICK = 3,
  KILL_DOWN_STRIKE = 4,  // the downward strike of a landing or a boss's slam
};

// WreckSnapshot::four_leg_kind: the four-legged hunters' kind + 1, else 0.
enum FourLegKind : i32 {
  FOUR_LEG_NONE = 0,  // a Mire, a flier, a guard, boss debris
  FOUR_LEG_RIPPER = 1,
  FOUR_LEG_STALKER = 2,
};

// WreckSnapshot::kind_code: the wrecked hunter's kind + 1 (HunterKind order), else 0.
enum WreckKind : i32 {
  WRECK_DEBRIS = 0,  // boss debris
  WRECK_RIPPER = 1,
  WRECK_STALKER = 2,
  WRECK_MIRE = 3,
  WRECK_SHRIEKER = 4,
  WRECK_CHAMPION = 5,
  WRECK_GUARD = 6,  // the brood guard, which topples
};

// RegentRig::reaction_kind and the stillwater's reaction_kind: the last reaction of the Regent or
// a warden to the pilot's blade.
enum ReactionKind : u32 {
  REACTION_NONE = 0,
  REACTION_BLOCK = 4,
  REACTION_PARRY = 8,
  REACTION_STAGGER = 16,
  REACTION_COUNTER = 64,
};

// RegentRig::attack_kind (and the views' regent_attack_kind and duel_kind): the Regent duel's
// attacks. The first four are blade swings, which the pilot's cut can deflect; the last three
// are the Regent's area attacks.
enum RegentAttack : u32 {
  REGENT_SWEEP = 0,
  REGENT_THRUST = 1,
  REGENT_SKYFALL = 2,
  REGENT_ECHO = 3,  // the last blade swing
  REGENT_ACID = 4,
  REGENT_LANCE = 5,
  REGENT_RUPTURE = 6,
};

// The run's kit (and the HUD's gun_kind): the pilot's kit. Kits 0 to 2 are the frames with their
// guns; kit 3 is the Beam Rifle, which a boss reward grants on any frame.
enum WeaponKit : u32 {
  KIT_VANGUARD = 0,  // the autocannon
  KIT_PHANTOM = 1,   // the siege armour and its guard
  KIT_RONIN = 2,     // the Kinetic Cannon
  KIT_BEAM_RIFLE = 3,
};

// EnemyHit::kind: what a blade or gun hit on a hunter shows.
enum HitKind : u32 {
  HIT_BLEED = 0,  // bleeds only
  HIT_LIGHT = 1,
  HIT_HEAVY = 2,
};

// The run's hit_level and KsEnemy::hit_level: the weight of the pilot's last hit, which the hit stop,
// the camera's impact shake and the slow motion read. A higher level outlasts a lower one.
enum HitLevel : u32 {
  HIT_LEVEL_NONE = 0,
  HIT_LEVEL_LIGHT = 1,
  HIT_LEVEL_MEDIUM = 2,
  HIT_LEVEL_HEAVY = 3,
  HIT_LEVEL_BLADE = 4,      // a blade hit
  HIT_LEVEL_BREAK = 5,      // a blow that broke armour or a weak point
  HIT_LEVEL_REVERSAL = 6,   // a reversal or piston slash
  HIT_LEVEL_FINISHER = 7,   // a killing third swing or dash slash, a boss's last blade hit
};

// The game's study_kind: the subject of an offscreen study frame, 0 in play. The hunter studies are
// the hunter kinds from STUDY_RIPPER on, in HunterKind order.
enum StudyKind : u32 {
  STUDY_NONE = 0,
  STUDY_PILOT = 1,  // the pilot frame
  STUDY_RIPPER = 2,
  STUDY_STALKER = 3,
  STUDY_MIRE = 4,
  STUDY_SHRIEKER = 5,
  STUDY_CHAMPION = 6,
  STUDY_GUARD = 7,
  STUDY_BOSS = 8,        // the current boss
  STUDY_STORM_HEAD = 9,  // the Vazer Ovovezaru's head
  STUDY_BOSS_HIGH = 10,  // the current boss, seen from higher up
  STUDY_AUTOCANNON = 11, // the autocannon model
  STUDY_POD = 12,        // the missile pod model
  STUDY_SWORD = 13,      // the sword's hilt and edge
};
