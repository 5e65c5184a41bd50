// Shared by the temporal upscaler's programs: the plain and the layered (one layer of a stereo
// image, chosen by the block's layer index) forms of the images and textures, and colour helpers.
// A program defines LAYER before including this.
#ifdef QN_LAYERED
#define TEX2D texture2DArray
#define IMAGE2D image2DArray
#define TC(p) ivec3(p, int(LAYER))
#define SAMPLE(t, uv) textureLod(sampler2DArray(t, linear_clamp), vec3(uv, float(LAYER)), 0.0)
#else
#define TEX2D texture2D
#define IMAGE2D image2D
#define TC(p) (p)
#define SAMPLE(t, uv) textureLod(sampler2D(t, linear_clamp), uv, 0.0)
#endif

// A texel coordinate clamped into the texture: an input the frame did not make (motion, the
// reactive mask, the opaque colour, the second depth) is bound as a 1 x 1 default, and a fetch
// past its edge is undefined.
#ifdef QN_LAYERED
#define INSIDE(t, q) ivec3(min(q, textureSize(t, 0).xy - 1), min(int(LAYER), textureSize(t, 0).z - 1))
#else
#define INSIDE(t, q) min(q, textureSize(t, 0) - 1)
#endif

float taau_luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
