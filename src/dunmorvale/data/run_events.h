// The bits of the run's run_events word: one-shot events of the frame's ticks. The simulation raises
// them; the sound director, the effects, the captions and the radio read them, and the sound
// director clears the word once per frame. The comments name the sound each bit answers with.
#pragma once

#include "base/base.h"

// Thrusters fire (dash, jump, stomp, plunge) or a sortie launches: "launch".
inline constexpr u32 KS_EVENT_LAUNCH = 1u << 0;
// A shot, the Sunbreak beam, or a confirmed menu start: "fire".
inline constexpr u32 KS_EVENT_FIRE = 1u << 1;
// A blade swing: "swing".
inline constexpr u32 KS_EVENT_SWING = 1u << 2;
// A boss chose its next attack: "boss alarm".
inline constexpr u32 KS_EVENT_ATTACK_CHOSEN = 1u << 3;
// A boss is knocked down, its core exposed, or it hits the ground: "crash".
inline constexpr u32 KS_EVENT_BOSS_KNOCKED = 1u << 4;
// The pilot's hull took damage: "hull hit".
inline constexpr u32 KS_EVENT_HULL_HIT = 1u << 5;
// A menu choice, a repair or a patch-up: "reward pickup".
inline constexpr u32 KS_EVENT_MENU_CUE = 1u << 6;
// A boss attack released: "heavy impact".
inline constexpr u32 KS_EVENT_ATTACK_RELEASED = 1u << 7;
// A foot of the frame planted: "stride".
inline constexpr u32 KS_EVENT_FOOTSTEP = 1u << 8;
// A hard landing: "landing".
inline constexpr u32 KS_EVENT_LANDING = 1u << 9;
// A boss attack dodged: "heavy swing".
inline constexpr u32 KS_EVENT_ATTACK_DODGED = 1u << 10;
// Something the pilot struck was hit (the generic hit cue): "impact".
inline constexpr u32 KS_EVENT_HIT = 1u << 11;
// A hunter was killed: "hard chitin".
inline constexpr u32 KS_EVENT_KILL = 1u << 12;
// The cannon shell burst: "explosion".
inline constexpr u32 KS_EVENT_SHELL_BURST = 1u << 13;
// The beam rifle began its charge: "prime".
inline constexpr u32 KS_EVENT_BEAM_PRIME = 1u << 14;
// The siege armour absorbed a hit: "guard".
inline constexpr u32 KS_EVENT_ARMOR_BLOCK = 1u << 15;
// Boss debris added, a chamber broken or a champion's armour broken: "boss debris".
inline constexpr u32 KS_EVENT_BOSS_DEBRIS = 1u << 16;
// Rifts opened or a guard's call began: "brood stirring".
inline constexpr u32 KS_EVENT_BROOD_STIRRING = 1u << 17;
// A brood or guard-call hunter spawned: "brood hatching".
inline constexpr u32 KS_EVENT_BROOD_HATCHING = 1u << 18;
// A guard's call was broken: "hatch interrupted".
inline constexpr u32 KS_EVENT_HATCH_INTERRUPTED = 1u << 19;
// A hit on a champion's front armour that did not break it: "brood parry".
inline constexpr u32 KS_EVENT_ARMOR_DEFLECT = 1u << 20;
// A champion arrived or attacks: "warden call".
inline constexpr u32 KS_EVENT_WARDEN_CALL = 1u << 21;
// A support missile launched.
inline constexpr u32 KS_EVENT_MISSILE_LAUNCH = 1u << 22;
// A support drone fired: "relay".
inline constexpr u32 KS_EVENT_DRONE_SHOT = 1u << 23;
// The storm core's arc jumped to a target: "shear".
inline constexpr u32 KS_EVENT_STORM_ARC = 1u << 24;
// A style rank, weapon rank, redline vent or weapon switch: "relay".
inline constexpr u32 KS_EVENT_RELAY = 1u << 25;
// A boss changed phase or began to fall: "boss call".
inline constexpr u32 KS_EVENT_BOSS_CALL = 1u << 26;
// The Storm's attack or the Empress's sweep released: "electric crack".
inline constexpr u32 KS_EVENT_STORM_RELEASED = 1u << 27;
// A yard gate was struck: "glass burst".
inline constexpr u32 KS_EVENT_GLASS_BURST = 1u << 28;
// The slabs of a breached yard gate fell: "debris burst".
inline constexpr u32 KS_EVENT_DEBRIS_BURST = 1u << 29;
// A convoy was cleared: "convoy clear".
inline constexpr u32 KS_EVENT_CONVOY_CLEAR = 1u << 30;
