// Image files in and out of the morvane command, in one include for its
// callers (the run, the Python module, the fuzzers, the tests): readers that
// turn PNG, TIFF (every page), JPEG, PNM, PDF and WebP into 8-bit gray pages
// one page at a time, and writers of 1-bit PNG, TIFF and PDF with CCITT
// Group 4 compression, and PBM, that append page by page. Each concern has
// its own header:
//
//   image.h         the page types, the read limits and ImageError
//   byte_source.h   input bytes: files read where they lie, memory, streams
//   byte_sink.h     output bytes
//   page_reader.h   the page reader every format gives, and openPages
//   formats.h       the format table: detection, readers, memory bound,
//                   extensions and writers, one row per format
//   png_io.h, tiff_io.h, jpeg_io.h, pnm_io.h, webp_io.h, pdf_reader.h,
//   pdf_writer.h    each format's reader and writer
//
// output_file.h (files/) writes the writers' bytes safely to a path.
#ifndef MORVANE_CLI_IMAGEIO_IMAGE_IO_H
#define MORVANE_CLI_IMAGEIO_IMAGE_IO_H

#include "imageio/byte_sink.h"
#include "imageio/byte_source.h"
#include "imageio/formats.h"
#include "imageio/image.h"
#include "imageio/jpeg_io.h"
#include "imageio/page_reader.h"
#include "imageio/pdf_reader.h"
#include "imageio/pdf_writer.h"
#include "imageio/png_io.h"
#include "imageio/pnm_io.h"
#include "imageio/tiff_io.h"
#include "imageio/webp_io.h"

#endif
