// The deck's coordinate systems: transforms of the `.CSY` records, conversions
// between Cartesian, cylindrical and spherical coordinates and between any two
// systems, transforms built from three points or three angles, and a cache of
// the last forward and the last inverse transform read from the store.
// Kinds: 1 Cartesian (x, y, z), 2 spherical (r, theta, phi), 3 cylindrical
// (r, theta, z); angles in degrees; any other kind counts as Cartesian.
#pragma once

#include <cstdint>

#include "translate/deck/deck_state.h"

namespace deck {

// Global coordinates of a point p given in local Cartesian coordinates are
// R p + o; column j of R is local axis j in global coordinates.
struct CoordTransform {
    float v[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};  // R row by row, then o
};

// `.CSY` fields of a system record.
inline constexpr int kCsyKind = 2;        // 1 Cartesian, 2 spherical, 3 cylindrical
inline constexpr int kCsyHow = 3;         // 4 three nodes, 5 three keypoints, 6 origin and angles
inline constexpr int kCsyPoints = 4;      // 4..6: the three nodes or keypoints
inline constexpr int kCsyAngles = 7;      // 7..9: angles about X, Y, Z
inline constexpr int kCsyOrigin = 10;     // 10..12
inline constexpr int kCsyTransform = 27;  // 27..38
inline constexpr int kCsyHasTransform = 39;
inline constexpr int kFirstDeckSystem = 3;

// Kind code of a system type given in a deck (0 Cartesian, 1 cylindrical,
// 2 spherical); 0 for other values.
int csys_kind_of_type(std::int32_t type);

// Kind and transform of system n (inverse: the global-to-local transform).
// False when n is not defined. Systems 0, 1 and 2 are the global Cartesian,
// cylindrical and spherical systems with the identity transform.
bool csys_get_matrix(DeckContext& d, int n, int& kind, CoordTransform& t, bool inverse = false);
// Kind of system n, 0 when it is not defined.
int csys_kind(DeckContext& d, int n);

// A point of system n in global Cartesian coordinates, in place: 0 done,
// 2 system n not defined (the point is left as it was).
int csys_to_global(DeckContext& d, int n, float p[3]);
// The system in which a point said to be in system n is taken: n when it is
// defined, else 0, the point being taken as read, as global coordinates, so
// that no node is lost. The deck line being run, numbered `line` in its
// file, is told so in one note ("Line L: <command>: ..."), once however many
// points it gives.
int csys_or_global(DeckContext& d, int n, std::int64_t line);
// A global Cartesian point in system n; false when n is not defined.
bool csys_from_global(DeckContext& d, const float g[3], float out[3], int n);
// A point of system a in system b: 0 done, 1 a not defined, 2 b not defined.
int csys_convert_point(DeckContext& d, const float p[3], int a, float out[3], int b);
// Global coordinates of a node: 0 done, 1 no such node, 2 its system not defined.
int node_global_coords(DeckContext& d, std::int32_t node, float out[3]);
// A node's coordinates in system q: 0 done, 1 no such node, 2 its system not
// defined, 3 q not defined.
int node_coords_in_csys(DeckContext& d, std::int32_t node, int q, float out[3]);

void csys_transform_point(const float p[3], float out[3], const CoordTransform& t);
// Curvilinear point of the kind to Cartesian and back; components below 5e-8
// are taken as 0, so that points on the axes come out exact.
// Brings two angles (degrees) of a curvilinear system onto the shorter way
// from a1 to a2: both into [0, 360), then one of them down by a turn where
// going round the other way is shorter (exactly half a turn keeps a1 -> a2).
void csys_shorter_way(float& a1, float& a2);
void csys_to_cartesian(const float p[3], float out[3], int kind);
void csys_from_cartesian(const float p[3], float out[3], int kind);

// Frame through three points: origin P1, X towards P2, P3 in the X-Y plane.
// False for coincident or collinear points.
bool csys_frame_from_points(const float p1[3], const float p2[3], const float p3[3], CoordTransform& t);
// Rotation about Z by angles[0], then the new X by angles[1], then the newest
// Y by angles[2] (degrees), placed at the origin.
CoordTransform csys_frame_from_angles(const float angles[3], const float origin[3]);
// Builds system n's transform from three nodes and stores it; false (nothing
// stored) when a node is missing, its system undefined, or the nodes degenerate.
bool csys_from_nodes(DeckContext& d, int n, std::int32_t n1, std::int32_t n2, std::int32_t n3);
// Builds system n's transform from angles and an origin and stores it.
void csys_from_angles(DeckContext& d, int n, const float angles[3], const float origin[3]);
// Rebuilds system n's transform from its definition; false when it cannot be.
bool csys_rebuild(DeckContext& d, int n);
// Writes a transform into system n's record and marks it present.
void csys_store_transform(DeckContext& d, int n, const CoordTransform& t);

// a applied after b.
CoordTransform csys_compose(const CoordTransform& a, const CoordTransform& b);
CoordTransform csys_invert(const CoordTransform& t);
// Rotation A.R B.R and origin B.o + B.R^T A.o.
CoordTransform csys_transform_compose_kp(const CoordTransform& b, const CoordTransform& a);
void csys_cross(const double a[3], const double b[3], double out[3]);
// Divides by the length unless it is 0; returns the length.
double csys_normalize(double v[3]);

void csys_clear_cache(DeckContext& d);
// Forgets the cached transforms of system n (after it changed).
void csys_drop_cached(DeckContext& d, int n);

// After the deck is read: every system record from 3 up holds its transform,
// and records whose transform cannot be built are removed, so that the command
// file never gets a system without a usable matrix.
void csys_finish(DeckContext& d);

}  // namespace deck
