// The contrast chosen per page. No fixed contrast serves every page: the
// library's strokes come out a pixel fat at 0 on sharp print and solid tints
// blacken, while −50 loses faint strokes. The rule here looks at where the
// boundary of a rendering's ink falls against the page's local gray range:
// on a good rendering a black pixel beside white is on the dark half of its
// 7 x 7 neighbourhood's range and a white pixel beside black on the light
// half. It renders a few contrasts from −50 to 0, scores each by how much
// more the white side errs than the black side (score), and finds where the
// two balance; where the edges there are sharp, it goes a little darker.
//
// Statistics of the page are worked out once (ContrastStatistics); a trial's
// statistics then run on the library's packed output, 64 pixels a word.
// Nothing here keeps state between calls, writes anywhere but the buffers it
// is given, or starts a thread: where work spreads, it runs on the caller's
// executor.
#ifndef MORVANE_FRONTEND_CONTRAST_CHOICE_H
#define MORVANE_FRONTEND_CONTRAST_CHOICE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/executor.h"

namespace morvane::frontend {

// The contrasts the rule chooses among: positive contrasts mark more edges
// and never helped a measured page enough to be worth a trial.
constexpr int32_t kLightestContrast = -50;
constexpr int32_t kDarkestContrast = 0;

// A region of a gray page laid out as Table_Bina_Ex takes it: rows
// bottom-up, page pixel (x, y) (y from the top) at
// image + (imageHeight - 1 - y) * imageStride + x; the region is columns
// x ... x + width - 1 and rows y ... y + height - 1, inside the page.
struct ContrastKernels;  // contrast_choice_kernels.h: the inner loops, in tiers

struct GrayRegion {
    const uint8_t* image;
    int32_t imageStride;
    int32_t imageHeight;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// What a trial's score is made of, counted over one rendering of the region
// (B its black pixels; a pixel's 4-neighbours outside the region count as
// neither black nor white).
struct TrialCounts {
    int64_t black = 0;            // |B|
    int64_t blackOutsideInk = 0;  // black pixels not in the dilated dark set Od
    int64_t blackEdge = 0;        // |Bb|: black pixels with a white 4-neighbour
    int64_t blackEdgeStrong = 0;  // of those, where the local range is strong
    int64_t blackEdgeLight = 0;   // of those, on the light half of the range
    int64_t whiteEdgeStrong = 0;  // |Wb ∩ strong|: white with a black 4-neighbour
    int64_t whiteEdgeDark = 0;    // of those, on the dark half of the range

    bool operator==(const TrialCounts& o) const {
        return black == o.black && blackOutsideInk == o.blackOutsideInk &&
               blackEdge == o.blackEdge && blackEdgeStrong == o.blackEdgeStrong &&
               blackEdgeLight == o.blackEdgeLight && whiteEdgeStrong == o.whiteEdgeStrong &&
               whiteEdgeDark == o.whiteEdgeDark;
    }
};

// A 7 x 7 neighbourhood whose gray range is at least this holds an edge
// worth judging: a smaller range is paper texture, noise or a faint stain.
constexpr int32_t kStrongRange = 40;

// Below this many black edge pixels a rendering has too little ink to
// judge: it scores +inf (lighter contrasts are no better).
constexpr int64_t kFewestBlackEdges = 50;

// The score of a trial: +inf with fewer than kFewestBlackEdges black edge
// pixels; -inf when more than 2 % of the black pixels lie outside Od (the
// rendering blackens paper that is lighter than Otsu's threshold: a tint
// gone solid); else errW - errB, where errB is the share of strong black
// edges on the light half and errW the share of strong white edges on the
// dark half (an empty share counts as 0). Positive: the ink is too thin
// (lighter than balanced); negative: too fat.
double trialScore(const TrialCounts& counts);

// The per-page part of the rule, for one region and T, the library's Otsu
// threshold of the region histogram (ThresholdTrace::otsuThreshold): three
// bit masks in the library's output order (region rows, 64 columns a word,
// the leftmost column in the most significant bit): strong (the 7 x 7 gray
// range, clipped to the region, is at least strongRange), light (strong,
// and gray on the light side of the range's middle: 2 * gray > min + max),
// and Od (gray <= T, dilated by the 4-neighbour cross within the region).
class ContrastStatistics {
public:
    // The region must be inside the page and at least 1 x 1. Throws
    // std::bad_alloc when the masks cannot be had. With an executor, the
    // rows are shared out over its threads. strongRange is for studies of
    // the rule; the rule is kStrongRange.
    ContrastStatistics(const GrayRegion& region, int32_t otsuThreshold,
                       Executor* executor = nullptr, int32_t strongRange = kStrongRange);
    // The same with the inner loops of the kernels given (a tier the
    // processor runs, from availableContrastKernels()) for this and for
    // count: every tier gives the same masks and counts.
    ContrastStatistics(const GrayRegion& region, int32_t otsuThreshold,
                       const ContrastKernels& kernels, Executor* executor = nullptr,
                       int32_t strongRange = kStrongRange);

    // The counts of one rendering: output is the library's 1-bit result of
    // this region (bottom-up rows of outputStride bytes, at least
    // ceil(width / 8) bytes each, a set bit white). Only the region's
    // columns are read.
    [[nodiscard]] TrialCounts count(const uint8_t* output, int32_t outputStride,
                                    Executor* executor = nullptr) const;

    [[nodiscard]] int32_t width() const { return width_; }
    [[nodiscard]] int32_t height() const { return height_; }

private:
    int32_t width_;
    int32_t height_;
    int32_t words_;  // per row: ceil(width / 64)
    const ContrastKernels* kernels_;
    std::vector<uint64_t> strong_;  // height x words, top row first
    std::vector<uint64_t> light_;
    std::vector<uint64_t> dilatedInk_;
};

// The same counts taken pixel by pixel, straight from the definitions: the
// reference the packed form is tested against.
TrialCounts countTrialPlain(const GrayRegion& region, int32_t otsuThreshold, const uint8_t* output,
                            int32_t outputStride, int32_t strongRange = kStrongRange);

struct ContrastTrial {
    int32_t contrast;
    double score;
};

struct ContrastSearch {
    bool complete = false;              // false when the score gave up (a failed render)
    int32_t contrast = 0;               // the choice, when complete
    std::vector<ContrastTrial> trials;  // in the order they were asked for
};

// A contrast's score, or nothing to end the search (its render failed).
using ContrastScore = std::function<std::optional<double>(int32_t contrast)>;

// How the search cuts its bracket.
enum class SearchRule {
    // At its middle, down to adjacent contrasts.
    bisection,
    // Where the line through its ends crosses 0 (an end kept twice in a
    // row counts at half its score: Illinois; at its middle when an end is
    // infinite, and after two cuts that left more than half of it), down to
    // kSecantTolerance contrasts: the scores are nearly straight near the
    // balance, so that this takes a quarter fewer trials on the measured
    // pages for the same F-measure.
    secant,
    // From where f(-50) points: f falls by about kPredictedSlope a step
    // on the measured pages, so the first cut aims at -50 + f(-50) /
    // kPredictedSlope; each later one at the crossing of the line through
    // the nearest trials on either side of 0 (beyond the last when all are
    // positive). The aim is the choice itself (the crossing, rounded down,
    // + 2), so that a trial within kNearTrial of it is taken as it is and
    // its rendering kept; after kMostTrials the aim is taken. Half the
    // renders of secant on the pages that need a search, for F within
    // 0.002.
    predicted,
};

// f's fall per contrast step that the predicted search assumes for its
// first cut (the tuning pages' root against f(-50), fitted through -50).
constexpr double kPredictedSlope = 0.02;
// A trial this close to the predicted search's aim is its choice.
constexpr int32_t kNearTrial = 2;
// The most trials the predicted search makes before it takes its aim.
constexpr int32_t kMostTrials = 5;

// The bracket width at which the secant search stops: the measured pages'
// F-measure is flat within it.
constexpr int32_t kSecantTolerance = 4;

// How far the choice lies above the balance, darker: an offset from 0 to
// +4 scores within 0.001 on the tuning pages of bench/quality; +2 is the
// offset the rule was first measured with.
constexpr int32_t kChoiceOffset = 2;

// The search for the balance. With bisection or secant: if score(-50) <= 0
// the choice is -50; else if
// score(0) >= 0 it is 0; else the bracket [lo, hi] = [-50, 0], score(lo) >
// 0 >= score(hi), is cut as the rule says (a cut at m with score(m) > 0
// moves lo there, any other moves hi) until hi - lo is at most the rule's
// width, and c* is the end of the smaller |score| (lo on a tie). The
// choice is c* + kChoiceOffset within -50 ... 0, a little darker than the
// balance. The predicted rule (the default) also ends at -50 when
// score(-50) <= 0, and takes 0 when it asks score(0) and finds it > 0.
ContrastSearch searchContrast(const ContrastScore& score, SearchRule rule = SearchRule::predicted);

// When a searched page's edges are sharp at its choice (few white edge
// pixels on the dark half of their range: errW below kSharpEdgeShare),
// its strokes are solid print whose truth takes the whole edge: such
// pages of the tuning half scored best well darker than the balance, so
// the choice moves kSharpDarkening darker. Pages ending at -50 (f(-50) <=
// 0) keep it.
constexpr double kSharpEdgeShare = 0.19;
constexpr int32_t kSharpDarkening = 8;

// The choice after that rule: counts are those of the trial nearest the
// search's choice (the later one on a tie).
int32_t darkenSharpEdges(int32_t choice, const TrialCounts& counts);

// Renders the region at a contrast into output (the caller's buffer, as
// Table_Bina_Ex writes it) and returns the library's result code.
using RenderContrast = std::function<int32_t(int32_t contrast, uint8_t* output)>;

struct ContrastChoice {
    int32_t result = 0;  // the library's result code: RESULT_OK, or the failed render's
    int32_t contrast = 0;
    std::vector<ContrastTrial> trials;
};

// Chooses the region's contrast (searchContrast's choice on the trials'
// scores, then darkenSharpEdges on the counts of the trial nearest it) and
// leaves that contrast's rendering in
// output (outputStride bytes a row, bottom-up, as render fills it). A
// render that fails ends the choice with its code; output then holds what
// that render left. RESULT_NO_MEMORY when the statistics' masks cannot be
// had (output untouched then).
ContrastChoice chooseContrast(const GrayRegion& region, int32_t otsuThreshold,
                              const RenderContrast& render, uint8_t* output, int32_t outputStride,
                              Executor* executor = nullptr);

// The region binarized at the contrast chosen for it: the library's
// analysis of the region runs once (PreparedPage, on the executor's threads
// when one is given, as binarizeShared spreads a call) and gives T, and
// each trial is a render from it. The arguments are Table_Bina_Ex's but for
// the contrast; when the analysis refuses them or fails, the choice ends
// with its code, no trial made and the output untouched.
ContrastChoice binarizeChosenContrast(const uint8_t* image, int32_t imageStride,
                                      int32_t imageHeight, int32_t regionX, int32_t regionY,
                                      int32_t regionWidth, int32_t regionHeight, uint8_t* output,
                                      uint32_t outputSize, int32_t outputStride,
                                      Executor* executor = nullptr);

}  // namespace morvane::frontend

#endif
