// The sizes the cooked models are built to. Where the game's simulation has a number for a part
// (a limb the pose solver reaches with, a volume an attack tests against) the model takes that
// number, so that what is drawn is what poses and collides; the city comes from city_build itself.
#pragma once

namespace cook {

// The pilot frame's legs: the two-bone reach of the leg solver (hip to knee, knee to ankle).
constexpr float kFrameThigh = 3.0f;
constexpr float kFrameShin = 3.28f;
// The frame's hull: the pilot's body segment the hunters' attacks test runs from 1.75 m to
// 10.25 m above the feet; the torso fills its upper part.
constexpr float kFrameTorsoHeight = 2.6f;
constexpr float kFrameTorsoWidth = 3.4f;

// A ripper's body, nose to tail, and a stalker's (the stalker is the heavier kind, its pose
// scale 1.22 of the ripper's).
constexpr float kRipperLength = 3.2f;
constexpr float kStalkerLength = kRipperLength * 1.22f;

// The Siege Behemoth's body stands as high as its stomp reaches (the stomp tests a 12 m tall
// cylinder).
constexpr float kBehemothHeight = 12.0f;

}  // namespace cook
