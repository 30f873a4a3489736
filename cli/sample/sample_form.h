// The bundled sample: a scanned-looking form page drawn from a fixed seed,
// so the same bytes come out on every machine.
#ifndef MORVANE_CLI_SAMPLE_FORM_H
#define MORVANE_CLI_SAMPLE_FORM_H

#include "imageio/image_io.h"

namespace morvane::sample {

constexpr int32_t kSampleWidth = 1240;  // A4 at 150 dpi
constexpr int32_t kSampleHeight = 1754;
constexpr double kSampleDpi = 150;

// A ruled table with thin and thick rules, a tinted header row and a tinted
// column, text-like strokes, a soft scan blur, uneven lighting and mild noise.
imageio::GrayImage generateSampleForm();

}  // namespace morvane::sample

#endif
