// The meaning of each decoder error code, for host tools' messages.
#include "jpegdecoder.h"

// Maps a decoder's recorded error_code, not the -1 that begin and decode return on failure, to a
// string literal that the caller must neither free nor modify.
extern "C" const char *jpeg_error_text(int32_t code) {
  switch (code) {
    case 0: return "no error";
    case JPEG_BAD_DHT_COUNTS: return "Huffman table code counts add up to 256 or more, or over-fill a code length";
    case JPEG_BAD_DHT_INDEX: return "Huffman table slot 8 or more";
    case JPEG_BAD_DHT_MARKER: return "DHT segment shorter than its tables";
    case JPEG_BAD_DQT_TABLE: return "quantisation table identifier 4 or more";
    case JPEG_BAD_PRECISION: return "sample precision other than 8 bits";
    case JPEG_BAD_HEIGHT: return "picture height 0 or above 8192";
    case JPEG_BAD_WIDTH: return "picture width 0 or above 8192";
    case JPEG_TOO_MANY_COMPONENTS: return "more than 4 components in the frame";
    case JPEG_BAD_SOF_LENGTH: return "frame header length does not match its component count";
    // The length field counts its own 2 bytes, and the restart interval takes the other 2.
    case JPEG_BAD_DRI_LENGTH: return "DRI segment length other than 4";
    case JPEG_BAD_SOS_LENGTH: return "scan component count 0 or above 4, or scan header length wrong";
    case JPEG_BAD_SOS_COMP_ID: return "scan names a component the frame does not have";
    // The length includes the field's own 2 bytes, so 2 is the smallest valid value.
    case JPEG_BAD_SEGMENT_LENGTH: return "segment length field 0 or 1";
    case JPEG_BAD_SCAN_LAYOUT: return "scan does not list every frame component once, in frame order";
    // begin also records this code when init_scan succeeds but finds no scan.
    case JPEG_UNEXPECTED_MARKER: return "unexpected marker (restart, TEM or JPG among the headers, or no scan)";
    case JPEG_NOT_JPEG: return "no SOI marker: not a JPEG stream";
    case JPEG_UNSUPPORTED_MARKER: return "unsupported coding process (progressive, lossless, hierarchical or arithmetic)";
    case JPEG_BAD_DQT_LENGTH: return "DQT segment shorter than its tables";
    case JPEG_UNDEFINED_QUANT_TABLE: return "scan component's quantisation table is not defined";
    case JPEG_UNDEFINED_HUFF_TABLE: return "scan component's Huffman table is not defined";
    case JPEG_BAD_DC_SIZE: return "DC difference of more than 15 bits";
    // init_frame refuses 2 or 4 components here, although both are within the frame header's limit
    // of 4.
    case JPEG_UNSUPPORTED_COLORSPACE: return "frame has neither 1 nor 3 components";
    // A grey frame fails only on a factor of 0; with three components, chroma must be 1x1 and luma
    // 1 or 2 each way.
    case JPEG_UNSUPPORTED_SAMP_FACTORS: return "unsupported sampling factors";
    case JPEG_DECODE_ERROR: return "run of zero coefficients passes coefficient 63";
    case JPEG_BAD_RESTART_MARKER: return "restart marker missing or out of sequence";
    // Blocks are MCUs per row times blocks per MCU: 2x2 luma at width 8192 gives 512 x 6 = 3072.
    case JPEG_ROW_TOO_WIDE: return "MCU row of more than 6144 blocks";
    default: return "unknown error";
  }
}
