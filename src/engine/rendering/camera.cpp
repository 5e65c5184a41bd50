// Camera orientation, matrices, planes and projections.
#include "engine/rendering/camera.h"

#include <math.h>
#include <string.h>

namespace {

// The float machine epsilon: below this length orient_toward treats the side axis as zero, and
// camera_init passes it as the limit for the back axis too.
constexpr f32 kAxisEpsilon = 1.1920929e-7f;

// Quaternion of the rotation whose matrix columns are x, y, z (largest-diagonal method).
void quat_from_axes(const f32 X[3], const f32 Y[3], const f32 Z[3], f32 q[4]) {
  // The trace equals 4w² - 1 for a rotation, so a non-negative trace means w is at least 0.5 and s
  // at least 1, which keeps the division by s well conditioned. The other branches solve for the
  // largest of x, y and z first for the same reason.
  f32 trace = X[0] + Y[1] + Z[2];
  if (trace >= 0.0f) {
    f32 s = sqrtf(trace + 1.0f);
    q[3] = s * 0.5f;
    f32 k = 0.5f / s;
    q[0] = (Y[2] - Z[1]) * k;
    q[1] = (Z[0] - X[2]) * k;
    q[2] = (X[1] - Y[0]) * k;
  } else if (X[0] >= Y[1] && X[0] >= Z[2]) {
    f32 s = sqrtf(1.0f + X[0] - Y[1] - Z[2]);
    q[0] = s * 0.5f;
    f32 k = 0.5f / s;
    q[1] = (Y[0] + X[1]) * k;
    q[2] = (Z[0] + X[2]) * k;
    q[3] = (Y[2] - Z[1]) * k;
  } else if (Y[1] >= Z[2]) {
    // A half turn about Y lands here: the diagonal is -1, 1, -1 and the trace -1, so s = sqrt(4) =
    // 2, q[1] = 1, and the other three come out 0.
    f32 s = sqrtf(1.0f + Y[1] - X[0] - Z[2]);
    q[1] = s * 0.5f;
    f32 k = 0.5f / s;
    q[0] = (Y[0] + X[1]) * k;
    q[2] = (Y[2] + Z[1]) * k;
    q[3] = (Z[0] - X[2]) * k;
  } else {
    f32 s = sqrtf(1.0f + Z[2] - X[0] - Y[1]);
    q[2] = s * 0.5f;
    f32 k = 0.5f / s;
    q[0] = (Z[0] + X[2]) * k;
    q[1] = (Y[2] + Z[1]) * k;
    q[3] = (X[1] - Y[0]) * k;
  }
}

// Orientation looking from pos toward target; min_len is the length below which the back
// axis counts as zero.
void orient_toward(Camera* c, const f32 target[3], f32 min_len) {
  // The back axis runs from the target to the camera, because the view looks down local -Z.
  f32 Z[3] = {c->pos[0] - target[0], c->pos[1] - target[1], c->pos[2] - target[2]};
  f32 zl = sqrtf(Z[0] * Z[0] + Z[1] * Z[1] + Z[2] * Z[2]);
  if (zl < min_len || zl == 0.0f) {
    // With no direction all three axes end up zero; quat_from_axes then returns (0, 0, 0, 0.5),
    // which camera_update_matrices normalizes to no rotation.
    Z[0] = Z[1] = Z[2] = 0.0f;
  } else {
    Z[0] /= zl, Z[1] /= zl, Z[2] /= zl;
  }
  // This is world up (0, 1, 0) crossed with Z, so the side axis stays horizontal and the camera
  // has no roll.
  f32 X[3] = {Z[2], 0.0f, -Z[0]};
  f32 xl = sqrtf(X[0] * X[0] + X[2] * X[2]);
  if (xl < kAxisEpsilon) {
    // Looking straight up or down leaves no side axis. Zero X and Y still give a usable result:
    // for Z = (0, 1, 0) the quaternion is (-0.5, 0, 0, 0.5), which normalizes to a quarter turn
    // about X that looks straight down. The stored quaternion is therefore not always of unit
    // length.
    X[0] = X[1] = X[2] = 0.0f;
  } else {
    X[0] /= xl, X[2] /= xl;
  }
  f32 Y[3] = {Z[1] * X[2] - Z[2] * X[1], Z[2] * X[0] - Z[0] * X[2], Z[0] * X[1] - Z[1] * X[0]};
  quat_from_axes(X, Y, Z, c->rot);
}

// Gives a * b in column-major order, so the product applies b to a vector first and then a. The
// local result lets out be the same array as a or b.
void mat4_mul(const f32 a[16], const f32 b[16], f32 out[16]) {
  f32 r[16];
  for (int col = 0; col < 4; col++)
    for (int row = 0; row < 4; row++) {
      f32 s = 0.0f;
      for (int k = 0; k < 4; k++) s += a[k * 4 + row] * b[col * 4 + k];
      r[col * 4 + row] = s;
    }
  memcpy(out, r, sizeof r);
}

// Inverse by cofactors; all zero when singular.
void mat4_inverse(const f32 m[16], f32 out[16]) {
  // Holds the transposed cofactors until the end, so out may be the same array as m.
  f32 inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // Expands the determinant along the first column of m, reusing cofactors already worked out. The
  // singular test is for exactly zero, so a nearly singular matrix still gets divided.
  f32 det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  if (det == 0.0f) {
    memset(out, 0, 16 * sizeof(f32));
    return;
  }
  f32 k = 1.0f / det;
  for (int i = 0; i < 16; i++) out[i] = inv[i] * k;
}

}  // namespace

Camera camera_init(const CameraDesc* desc) {
  CameraDesc d{};
  if (desc) {
    d = *desc;
  } else {
    // A null desc puts the camera 3 units along +Z, looking at the origin, since the target stays
    // zero.
    d.position[2] = 3.0f;
    d.fov = 60.0f;
  }
  Camera c;
  memset(&c, 0, sizeof c);
  memcpy(c.pos, d.position, sizeof c.pos);
  if (d.use_angles) {
    f32 a = d.angles[0] * 0.5f, b = d.angles[1] * 0.5f, g = d.angles[2] * 0.5f;
    f32 sa = sinf(a), ca = cosf(a), sb = sinf(b), cb = cosf(b), sc = sinf(g), cc = cosf(g);
    // The product of the X, Y and Z half-angle quaternions in that order: a vector is turned about
    // Z first, then Y, then X.
    c.rot[0] = sa * cb * cc + ca * sb * sc;
    c.rot[1] = ca * sb * cc - sa * cb * sc;
    c.rot[2] = ca * cb * sc + sa * sb * cc;
    c.rot[3] = ca * cb * cc - sa * sb * sc;
  } else {
    orient_toward(&c, d.target, kAxisEpsilon);
  }
  c.fov = d.fov > 0.0f ? d.fov : 60.0f;
  // Near, far and the tangents are still zero here; the rebuild fills in the default planes and
  // uses a 16:9 window until a caller rebuilds with the real size.
  camera_rebuild(&c, 16, 9);
  return c;
}

// Changes the rotation alone; matrices and planes stay as they were until camera_rebuild runs. The
// zero limit accepts even a very close target, short of one at the camera itself.
void camera_look_at(Camera* camera, const f32 target[3]) { orient_toward(camera, target, 0.0f); }

void camera_frustum_tangents(const Camera* camera, f32 aspect, f32 out[4]) {
  f32 l = camera->tan_left, r = camera->tan_right, b = camera->tan_bottom, t = camera->tan_top;
  // Four zero tangents mean no explicit window, so it is derived from fov and aspect. With any of
  // them set, both fov and aspect are ignored.
  if (l == 0.0f && r == 0.0f && b == 0.0f && t == 0.0f) {
    f32 v = camera->fov > 0.0f ? (camera->fov > 179.0f ? 179.0f : camera->fov) : 60.0f;
    // The factor is pi / 360, turning full degrees into half-angle radians: 60 degrees gives
    // tan(30°) = 0.577, and at 16:9 a right edge of 1.026. The 179 degree cap keeps the tangent
    // finite.
    t = tanf(v * 0.008726646f);
    b = -t;
    l = -t * aspect;
    r = t * aspect;
  }
  // A shift of 1 moves the window by half its size without resizing it: edges -1 and 1 with a
  // shift of 0.5 become -0.5 and 1.5.
  f32 sx = (r - l) * camera->lens_shift_x * 0.5f, sy = (t - b) * camera->lens_shift_y * 0.5f;
  out[0] = l + sx;
  out[1] = r + sx;
  out[2] = b + sy;
  out[3] = t + sy;
}

void camera_update_matrices(Camera* c, u32 width, u32 height) {
  f32 x = c->rot[0], y = c->rot[1], z = c->rot[2], w = c->rot[3];
  f32 len2 = x * x + y * y + z * z + w * w;
  f32 R[3][3];
  if (len2 > 0.0f) {
    // Normalizing here lets rot hold a quaternion of any non-zero length, as orient_toward can
    // leave one.
    f32 k = 1.0f / sqrtf(len2);
    x *= k, y *= k, z *= k, w *= k;
    R[0][0] = 1 - 2 * (y * y + z * z), R[0][1] = 2 * (x * y - w * z), R[0][2] = 2 * (x * z + w * y);
    R[1][0] = 2 * (x * y + w * z), R[1][1] = 1 - 2 * (x * x + z * z), R[1][2] = 2 * (y * z - w * x);
    R[2][0] = 2 * (x * z - w * y), R[2][1] = 2 * (y * z + w * x), R[2][2] = 1 - 2 * (x * x + y * y);
  } else {
    memset(R, 0, sizeof R);
  }
  const f32* p = c->pos;
  f32* V = c->view;
  // Rows of R go into the columns of V, which transposes it; for a rotation that is the inverse,
  // taking world axes to camera axes.
  V[0] = R[0][0], V[1] = R[0][1], V[2] = R[0][2], V[3] = 0;
  V[4] = R[1][0], V[5] = R[1][1], V[6] = R[1][2], V[7] = 0;
  V[8] = R[2][0], V[9] = R[2][1], V[10] = R[2][2], V[11] = 0;
  // The translation is the camera position turned by the transposed rotation and negated, so the
  // camera itself maps to the view origin.
  V[12] = -(R[0][0] * p[0] + R[1][0] * p[1] + R[2][0] * p[2]);
  V[13] = -(R[0][1] * p[0] + R[1][1] * p[1] + R[2][1] * p[2]);
  V[14] = -(R[0][2] * p[0] + R[1][2] * p[1] + R[2][2] * p[2]);
  V[15] = 1;
  memcpy(c->lod_origin, c->pos, sizeof c->pos);
  c->aspect = height ? (f32)width / (f32)height : 0.0f;
  // The negated test also catches NaN. The defaults are written back into the camera, so later
  // readers see the planes in force.
  if (!(c->near_plane > 0.0f)) c->near_plane = 0.3f;
  if (!(c->far_plane > 0.0f)) c->far_plane = 10000.0f;
  f32 tw[4];
  camera_frustum_tangents(c, c->aspect, tw);
  f32 l = tw[0], r = tw[1], b = tw[2], t = tw[3], n = c->near_plane, f = c->far_plane;
  f32* P = c->proj;
  memset(P, 0, 16 * sizeof(f32));
  P[0] = 2.0f / (r - l);
  P[5] = 2.0f / (t - b);
  // These terms are zero for a symmetric window and move the centre for a shifted one, so the
  // window's edges still land on clip x and y of -w and w.
  P[8] = (r + l) / (r - l);
  P[9] = (t + b) / (t - b);
  P[10] = n / (n - f);
  // Makes clip w the distance in front of the camera, as view z is negative there.
  P[11] = -1.0f;
  P[14] = n * f / (f - n);
  mat4_mul(c->proj, c->view, c->view_proj);
  mat4_inverse(c->view_proj, c->inv_view_proj);
}

void camera_frustum_planes(const Camera* camera, Frustum* out) {
  // Reads the stored view_proj, so the matrices must be up to date before this runs.
  const f32* m = camera->view_proj;
  f32 row[4][4];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) row[i][j] = m[j * 4 + i];
  for (int k = 0; k < 6; k++) {
    // Each matrix row serves two planes, w + row for even k and w - row for odd k: k = 0 gives x
    // >= -w and k = 1 gives x <= w.
    const f32* r = row[k / 2];
    f32 s = (k & 1) ? -1.0f : 1.0f;
    f32* pl = out->planes[k];
    for (int j = 0; j < 4; j++) pl[j] = row[3][j] + s * r[j];
    f32 len = sqrtf(pl[0] * pl[0] + pl[1] * pl[1] + pl[2] * pl[2]);
    if (len < 1.1754944e-38f) {
      // A plane without a usable normal becomes all zero, so a·p + d >= 0 holds for every point
      // and it culls nothing.
      pl[0] = pl[1] = pl[2] = pl[3] = 0.0f;
    } else {
      // Dividing d along with the normal makes the plane equation give a distance in world units,
      // as sphere tests need.
      for (int j = 0; j < 4; j++) pl[j] /= len;
    }
  }
}

void camera_rebuild(Camera* camera, u32 width, u32 height) {
  // The planes are taken from the view_proj computed here, so this order matters.
  camera_update_matrices(camera, width, height);
  camera_frustum_planes(camera, &camera->frustum);
}

void camera_world_to_screen(const f32 m[16], const f32 point[3], f32 width, f32 height, f32 out[2]) {
  f32 c[4];
  for (int i = 0; i < 4; i++) c[i] = m[i] * point[0] + m[4 + i] * point[1] + m[8 + i] * point[2] + m[12 + i];
  // The projection is undefined at w = 0, so the screen centre stands in. The sign of w is not
  // tested: a point behind the camera also gets a position, and callers who care must check for
  // that themselves.
  if (c[3] == 0.0f) {
    out[0] = width * 0.5f;
    out[1] = height * 0.5f;
    return;
  }
  out[0] = (0.5f * c[0] / c[3] + 0.5f) * width;
  // Y is flipped because clip space points up and the screen down: clip (0.5, 0.5) with w = 1 on
  // 1920 x 1080 gives (1440, 270).
  out[1] = (-0.5f * c[1] / c[3] + 0.5f) * height;
}
