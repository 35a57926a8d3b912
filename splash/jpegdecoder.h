/* The splash program's baseline JPEG decoder: sequential Huffman coding,
   8-bit samples, grey or YCbCr with 1x1, 1x2, 2x1 or 2x2 luma sampling
   (ITU-T T.81).  The caller owns all memory: one decoder_state block, an
   arena of JPEG_ARENA_SIZE bytes and the (writable) JPEG data.

   Use:  jpeg_decoder(data, length, arena, st);
         if (get_error_code(st) == 0 && begin(st) == 0) {
           get_info(&info, st);
           while (decode(&line, &length, st) == 0) use the line;
         }

   Errors are negative codes from -200 to -229 (jpeg_error_text on the host
   gives their meaning).  After an error every decode returns -1 until
   jpeg_decoder starts a new picture on the same state block. */
#ifndef SPLASH_JPEGDECODER_H
#define SPLASH_JPEGDECODER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Blocks in one MCU row at most: 8192 pixels of 2x2 colour is 512 MCUs of 6
   blocks (3072); a grey 8192-pixel line is 1024; the limit leaves room for
   any accepted layout. */
#define JPEG_MAX_ROW_BLOCKS 6144

/* Bits of look-ahead of the whole-coefficient decode tables (AC and DC). */
#define JPEG_FAST_AC_BITS 10

/* The most a picture takes from the arena: 4 quantisation tables, 8 Huffman
   slots (17 + 256 bytes each), their 3328-byte decode tables and
   whole-coefficient tables, two 8192-pixel colour lines, one MCU row of
   coefficients and samples, and the converters' tables, each block with
   the few padding bytes its alignment may cost. */
#define JPEG_ARENA_SIZE                                              \
  (4 * (128 + 3) + 8 * (17 + 256) + 8 * (3328 + 3) +                 \
   2 * (8192 * 4 + 8) + (JPEG_MAX_ROW_BLOCKS * 128 + 8) +            \
   (JPEG_MAX_ROW_BLOCKS * 64 + 8) + (3 * 3072 + 3) + (1024 * sizeof(intptr_t) + 7) +        \
   8 * ((4 << JPEG_FAST_AC_BITS) + 3))

/* Error codes, as get_error_code reports them. */
enum {
  JPEG_BAD_DHT_COUNTS = -200,     /* code counts add up to 256+, or over-fill a length */
  JPEG_BAD_DHT_INDEX = -201,      /* Huffman slot 8 or more */
  JPEG_BAD_DHT_MARKER = -202,     /* DHT segment shorter than its tables */
  JPEG_BAD_DQT_TABLE = -204,      /* quantisation table identifier 4 or more */
  JPEG_BAD_PRECISION = -205,      /* sample precision other than 8 */
  JPEG_BAD_HEIGHT = -206,         /* height 0 or above 8192 */
  JPEG_BAD_WIDTH = -207,          /* width 0 or above 8192 */
  JPEG_TOO_MANY_COMPONENTS = -208,
  JPEG_BAD_SOF_LENGTH = -209,
  JPEG_BAD_DRI_LENGTH = -211,
  JPEG_BAD_SOS_LENGTH = -212,     /* scan component count or segment length */
  JPEG_BAD_SOS_COMP_ID = -213,
  JPEG_BAD_SEGMENT_LENGTH = -214, /* a skipped segment's length field is 0 or 1 */
  JPEG_BAD_SCAN_LAYOUT = -215,    /* scan does not list the frame's components in order */
  JPEG_UNEXPECTED_MARKER = -216,
  JPEG_NOT_JPEG = -217,           /* no SOI */
  JPEG_UNSUPPORTED_MARKER = -218, /* progressive, lossless, hierarchical, arithmetic */
  JPEG_BAD_DQT_LENGTH = -219,
  JPEG_UNDEFINED_QUANT_TABLE = -222,
  JPEG_UNDEFINED_HUFF_TABLE = -223,
  JPEG_BAD_DC_SIZE = -224,        /* DC magnitude category above 15 */
  JPEG_UNSUPPORTED_COLORSPACE = -225,
  JPEG_UNSUPPORTED_SAMP_FACTORS = -226,
  JPEG_DECODE_ERROR = -227,       /* run of zeros past coefficient 63 */
  JPEG_BAD_RESTART_MARKER = -228,
  JPEG_ROW_TOO_WIDE = -229        /* more than JPEG_MAX_ROW_BLOCKS blocks per MCU row */
};

/* What the caller needs to paint the lines (filled by get_info). */
typedef struct image_info {
  int32_t width;
  int32_t height;
  int32_t components;      /* 1 (grey) or 3 (colour) */
  int32_t bytes_per_pixel; /* 4 for colour (R, G, B, 0), 1 for grey */
  int32_t reserved;        /* always 0 */
} image_info;

/* The one state block of the decoder.  Only init (inside jpeg_decoder)
   gives fields their start values; the block need not be zeroed. */
typedef struct decoder_state {
  int32_t zigzag_order[64];        /* natural position of each zig-zag index */
  int32_t extend_limit[16];        /* 2^(s-1), 0 for s = 0 */
  int32_t extend_bias[16];         /* 1 - 2^s */
  int32_t info_reserved;           /* fifth word of image_info: 0 */
  uint8_t *arena_next;             /* next free arena byte */
  int32_t image_width;
  int32_t image_height;
  uint8_t *huff_counts[8];         /* 17 bytes: 0, then codes per length 1-16 */
  uint8_t *huff_symbols[8];        /* 256 bytes: symbols in code order */
  uint16_t *quant_tables[4];       /* 64 entries in zig-zag order */
  int32_t conversion_kind;         /* 0 H1V1, 1 H1V2, 2 H2V1, 3 H2V2, 4 grey */
  int32_t frame_component_count;
  int32_t component_h[4];
  int32_t component_v[4];
  int32_t component_quant[4];      /* quantisation selector, 0-255 as read */
  int32_t component_id[4];
  int32_t component_blocks_x[4];
  int32_t scan_component_count;
  int32_t scan_component[4];       /* frame index per scan position */
  int32_t component_dc_slot[4];    /* Huffman slot, as read (0-15) */
  int32_t component_ac_slot[4];    /* Huffman slot, as read + 4 (4-19) */
  int32_t scan_start;
  int32_t scan_end;
  int32_t mcu_width;
  int32_t mcu_height;
  int32_t blocks_per_mcu;
  int32_t row_blocks;
  int32_t mcus_per_row;
  int32_t mcu_block_component[10];
  int32_t mcu_lines_left;
  int32_t lines_left;
  int32_t line_bytes;
  int32_t line_buffer_bytes;
  int32_t bytes_per_pixel;
  struct huffman_table *huff_decode_tables[8];
  uint8_t *in_cursor;
  int32_t in_left;
  int32_t eof_toggle;              /* next byte past the end: 0 gives 0xFF, 1 gives 0xD9 */
  int32_t reserve_bits;            /* 1-16 between calls */
  uint32_t bit_window;             /* bits 15-0 look-ahead, 31-16 reserve */
  int32_t restart_interval;
  int32_t restarts_left;
  int32_t next_restart;
  int32_t frame_mcus_per_row;
  int32_t frame_blocks_per_mcu;
  int32_t dc_predictor[4];
  int16_t *coeff_block[JPEG_MAX_ROW_BLOCKS];  /* 64 coefficients, natural order */
  int32_t coeff_extent[JPEG_MAX_ROW_BLOCKS];  /* zig-zag position after the last one written */
  uint8_t *sample_row;             /* 64 samples per block of the MCU row */
  int32_t cr_to_r[256];
  int32_t cb_to_b[256];
  int32_t cr_to_g[256];
  int32_t cb_to_g[256];
  uint8_t *line0;
  uint8_t *line1;
  int32_t error_code;
  uint8_t ready;
  int32_t premature_end;           /* set when the decoder used entropy-coded bits beyond the end of the data, or
                                      beyond a marker that cut the scan short: the rest of the picture was decoded
                                      from padding; also when the search for a due restart marker ran past the
                                      end of the data */
  int32_t padding_bits;            /* of the reserve_bits + 16 bits the window holds, how many at its end are
                                      padding: bytes supplied past the end of the data or standing for a marker */
  int32_t jfif_seen;               /* an APP0 JFIF segment was read */
  int32_t adobe_transform;         /* colour transform of the last APP14 Adobe segment read; -1 before one */
  int32_t rgb_samples;             /* set by begin: the three components are red, green and blue, not YCbCr */
  int32_t word_pixels;             /* colour lines hold 0x00RRGGBB words (use_word_pixels) */
  uint8_t *clamp_zero;             /* clamping word tables of the converters, at the entry for 0 */
  intptr_t *chroma_offsets;        /* the converters' chroma terms: places in them and green shares */
  int32_t offsets_format;          /* word_pixels when chroma_offsets were made; -1 before */
  int32_t *fast_decode[8];         /* per Huffman slot defined: 2^JPEG_FAST_AC_BITS entries decoding a whole AC
                                      coefficient, or a DC difference */
  uint32_t *next_pixels;           /* decode_pixels: where the second line of a pair went, and how much of it */
  int32_t next_count;
  uint32_t dequant[4][192];        /* per quantisation slot the scan uses, per zig-zag position: the entry's low
                                      16 bits, and above them the position's byte offset in a natural-order block;
                                      from 64 on, position 63's offset and 0 (the stores of overruns and EOB) */
  uint8_t extent_last_row[65];     /* for a block of extent e: the last row its zig-zag positions below e reach */
} decoder_state;

/* Starts a picture: reads up to and including the frame header.  The data
   must stay writable and in place while the picture is decoded: the reader
   gives bytes back by storing them in front of its cursor. */
void jpeg_decoder(uint8_t *data, int32_t length, uint8_t *arena, decoder_state *st);
/* 0, or the code of the error that stopped the decoder. */
int32_t get_error_code(decoder_state *st);
/* Allocates the buffers, reads the scan header, builds the Huffman tables:
   0 when ready, -1 after an error. */
int32_t begin(decoder_state *st);
void get_info(image_info *info, decoder_state *st);
/* Delivers the next line: 0 with *line and *length set (valid until the
   next call), 1 after the last line, -1 after an error. */
int32_t decode(uint8_t **line, int32_t *length, decoder_state *st);

/* Beyond the line interface above, for a caller that wants frame-buffer
   pixels.  use_word_pixels: from now until jpeg_decoder starts another
   picture, colour lines hold each pixel as one 0x00RRGGBB word in place of
   the bytes R, G, B, 0.  decode_pixels: as decode, but the first `count`
   (at most the width) pixels of a colour line are written to `pixels`, in
   the lines' format, converted there directly; nothing is written for a
   grey picture.  `next` and `next_count` say where the following line
   will go (the following call's `pixels` and `count`, or less): the
   layouts of two luma rows per chroma row convert it with this one and
   write its first next_count pixels there at once.  A following call
   that names another place gets the line copied there. */
void use_word_pixels(decoder_state *st);
int32_t decode_pixels(uint32_t *pixels, int32_t count, uint32_t *next, int32_t next_count, decoder_state *st);

/* Host builds only: the meaning of an error code, for messages. */
const char *jpeg_error_text(int32_t code);

#ifdef __cplusplus
}
#endif

#endif
