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

float taau_luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
