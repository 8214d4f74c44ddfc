/* pixsift: image-analysis filters run by the host on delivered frames.
 *
 * Colour conversions, an adaptive per-pixel Gaussian-mixture background model
 * with shadow detection, 8-connected object labelling, Gaussian blur,
 * background compensation, bounding boxes and colour histograms.
 *
 * Calling contract. Apart from the documented result codes of
 * applyGaussianBlur and the two messages of FindObjects, these functions test
 * none of their arguments: pointers must be valid, and every plane, mask,
 * image and table must hold at least the number of elements stated for it.
 * The few guarantees given for sizes out of range are listed per function.
 * All integers are 32-bit signed; planes are row-major with no gap between
 * rows unless a stride says otherwise.
 */
#ifndef PIXSIFT_H
#define PIXSIFT_H

#define PIXSIFT_API __attribute__((visibility("default")))

/* OpenCV's image header. Only width, height, imageData and widthStep are read;
 * callers include OpenCV's own header (opencv2/core/types_c.h) to fill it. */
struct _IplImage;
typedef struct _IplImage IplImage;

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Adaptive background model -------------------------------------------
 * Up to 4 Gaussian modes per pixel; a pixel's modes are stored next to each
 * other (modes[4 * i] ... modes[4 * i + 3]). */

typedef struct BackgroundMode {
  float variance; /* shared by the three channels, 0..255 scale squared */
  float mean[3];  /* per channel, 0..255 scale */
  float weight;   /* modes in use are kept sorted by weight, largest first */
} BackgroundMode;

typedef struct PixelBackgroundModel {
  float backgroundThreshold; /* 16 at creation, 8..16 after an update */
  float initialVariance;     /* 11 at creation, 5..11 after an update */
  int width;
  int height;
  int pixelCount;            /* width * height */
  BackgroundMode *modes;     /* pixelCount * 4 */
  unsigned char *modeCounts; /* pixelCount, modes in use per pixel (0..4) */
} PixelBackgroundModel;

/* Creates an empty model (no mode in use). Returns null when width or height
 * is negative, when width * height does not fit in an int, or when an
 * allocation fails. A model of 0 pixels is valid. */
PIXSIFT_API PixelBackgroundModel *cvCreatePixelBackgroundGMM(int width, int height);

/* Frees the model and sets *model to null. Accepts a null address and a
 * null model. */
PIXSIFT_API void cvReleasePixelBackgroundGMM(PixelBackgroundModel **model);

/* Primes every pixel with one mode of weight 1 equal to the sample. The three
 * planes hold pixelCount floats in 0..1 (as RGBtoYCbCr writes them). */
PIXSIFT_API void cvSetPixelBackgroundGMM(PixelBackgroundModel *model, const float *channel0,
                                         const float *channel1, const float *channel2);

/* Learns one frame. rateMask selects per pixel the fast (0) or slow (non-zero)
 * learning rate; foregroundMask and shadowMask receive 0 or 1 per pixel, at
 * most one of them 1. Every array holds pixelCount elements. */
PIXSIFT_API void cvUpdatePixelBackgroundGMM(PixelBackgroundModel *model,
                                            const unsigned char *rateMask, const float *channel0,
                                            const float *channel1, const float *channel2,
                                            unsigned char *foregroundMask,
                                            unsigned char *shadowMask);

/* As cvUpdatePixelBackgroundGMM, and when backgroundChannel0 is not null it
 * also receives, per pixel (pixelCount floats), channel 0's mean of the
 * heaviest mode after the update: modes[4 * i].mean[0], bit for bit, on the
 * 0..255 scale. Every pixel has at least one mode after an update. Handed
 * out while the modes are at hand, it spares a caller that needs this plane
 * a second pass over the model. */
PIXSIFT_API void cvUpdatePixelBackgroundGMMEx(PixelBackgroundModel *model,
                                              const unsigned char *rateMask, const float *channel0,
                                              const float *channel1, const float *channel2,
                                              unsigned char *foregroundMask,
                                              unsigned char *shadowMask, float *backgroundChannel0);

/* ---- Object labelling ------------------------------------------------------ */

/* One labelled object. Box: columns xBegin .. xEnd - 1, rows yBegin .. yEnd - 1.
 * area is 0 once the object has been merged into another. */
typedef struct LabeledObjInfoStruct {
  int xBegin;
  int xEnd;
  int yBegin;
  int yEnd;
  int area;
  int label; /* index in the table + 1 */
} LabeledObjInfoStruct;

/* Labels the 8-connected objects of a rows x cols mask (non-zero = object).
 * labels: (rows + 2) x (cols + 2) ints, zero-filled by the caller; mask pixel
 * (y, x) is element (y + 1) * (cols + 2) + (x + 1). *objectsOut receives the
 * table (release it with FreeInfoStructs, also when the result is 0); the
 * result is the number of records used, merged objects included. */
PIXSIFT_API int FindObjects(int rows, int cols, const unsigned char *mask, int *labels,
                            LabeledObjInfoStruct **objectsOut);

/* Releases a table returned by FindObjects; accepts null. */
PIXSIFT_API void FreeInfoStructs(LabeledObjInfoStruct *objects);

/* ---- Gaussian blur ----------------------------------------------------------- */

enum {
  PIXSIFT_BLUR_OK = 0,
  PIXSIFT_BLUR_REJECTED = 1,  /* sigma <= 0 (or NaN), kernelSize even or < 1,
                                 or fewer than kernelSize - 1 lines or samples */
  PIXSIFT_BLUR_NO_MEMORY = 2, /* a working buffer could not be allocated */
};

/* Blurs a float plane in place with a separable kernel of kernelSize taps;
 * samples outside the plane count as 0. Sample s of line l is
 * data[l * lineStride + s * sampleStride]; no two samples may share a float.
 * A plane of 0 lines or 0 samples is accepted (with kernelSize 1, the only
 * size it allows) and data is then not read: it may be null. On a non-zero
 * result the plane is untouched. */
PIXSIFT_API int applyGaussianBlur(float *data, int lineCount, int lineLength, int lineStride,
                                  int sampleStride, float sigma, int kernelSize);

/* ---- Colour conversions and change history -----------------------------------
 * width * height pixels; nothing is done when width or height is below 1. */

/* Packed RGB (3 bytes per pixel) to Y, Cb and Cr float planes in 0..1. */
PIXSIFT_API void RGBtoYCbCr(int width, int height, const unsigned char *rgb, float *yPlane,
                            float *cbPlane, float *crPlane);

/* Packed RGB to CIE lightness L*, 0..100 scaled to 0..255, one byte per pixel. */
PIXSIFT_API void RGBtoCieL(int width, int height, const unsigned char *rgb,
                           unsigned char *lightness);

/* Per-pixel change history of two consecutive float planes. historyOut may be
 * the same array as history. */
PIXSIFT_API void ConvertAll(int width, int height, const float *current, const float *previous,
                            int decayThousandths, const float *history, float *historyOut,
                            unsigned char *quietFrames, unsigned char *changeMask);

/* ---- Background compensation ---------------------------------------------------
 * The first image's width and height give the area visited; every other image
 * must be at least as large. Float images hold 32-bit floats, byte images
 * unsigned bytes; rows are widthStep bytes apart. */

PIXSIFT_API void BackgroundBlend(IplImage *frame, IplImage *reference, IplImage *timer,
                                 IplImage *mask, IplImage *background, float threshold,
                                 int holdValue, int decayStep, float blendRate);

PIXSIFT_API void BackgroundLighting(IplImage *aX, IplImage *aY, IplImage *bX, IplImage *bY,
                                    IplImage *similarity);

PIXSIFT_API void BackgroundEdgeMask(IplImage *aX, IplImage *aY, IplImage *bX, IplImage *bY,
                                    float threshold, IplImage *edgeMask);

/* ---- Bounding box and histogram ------------------------------------------------ */

/* Half-open bounding box of the non-zero bytes of a mask whose rows are stride
 * bytes apart; all four outputs are -1 when no byte is set. */
PIXSIFT_API void BoxBinImage(int rows, int cols, int stride, const unsigned char *mask,
                             int *xBeginOut, int *xEndOut, int *yBeginOut, int *yEndOut);

/* Adds 1 to the 16x16x16 colour bin of every pixel of the box of a packed RGB
 * frame (width pixels per row) whose mask byte is set and no channel is 255.
 * mask addresses the box's top-left mask byte, rows maskStride apart;
 * histogram holds 4096 floats. rows is not read. */
PIXSIFT_API void HistogramRgb(int rows, int width, const unsigned char *rgb, int xBegin, int xEnd,
                              int yBegin, int yEnd, const unsigned char *mask, int maskStride,
                              float *histogram);

#ifdef __cplusplus
} /* extern "C" */

/* Merges objects first and second (labels, 1-based) of a table and label image
 * made by FindObjects for a mask of cols columns: the larger object (the first
 * on a tie) absorbs the other. */
PIXSIFT_API void mergeObjects(int *labels, int cols, LabeledObjInfoStruct *objects, int first,
                              int second);
#endif

#endif /* PIXSIFT_H */
