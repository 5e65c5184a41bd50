// The images of one view. The layered twins (QN_LAYERED) read the structure pass's layer of the
// view being recorded and write that view's slice of the AO that leaves the feature; the
// intermediates between the programs are shared by the views. A program defines GTAO_VIEW_INDEX
// (the view index of its block) before including this.
#ifdef QN_LAYERED
#define GTAO_VIEW_TEX texture2DArray
#define GTAO_VIEW_IMAGE image2DArray
#define GTAO_VIEW(p) ivec3(p, int(GTAO_VIEW_INDEX))
#else
#define GTAO_VIEW_TEX texture2D
#define GTAO_VIEW_IMAGE image2D
#define GTAO_VIEW(p) (p)
#endif
