/* Why a load, header query or conversion of KorvaneLibrary failed, when the
 * reason was the decoder's and not the file's: read with GetLastError() on
 * the calling thread right after the failing call. Each load and conversion
 * clears the code first (ERROR_SUCCESS); a decode that merely finds no image
 * leaves it clear. The codes are application error codes (bit 29 set). A
 * conversion (KVN_ConvertImage, KVN_FILoadRescaleSave) whose picture was
 * encoded but could not be written to its destination sets Windows'
 * ERROR_WRITE_FAULT (29) instead. Usable from C and C++; it depends on
 * nothing. */
#ifndef KORVANE_ERRORS_H
#define KORVANE_ERRORS_H

/* The decoder ended abnormally (it crashed) while reading the input. */
#define KVN_ERROR_DECODER_CRASHED 0x20004B01u
/* The decode took longer than its time limit (KORVANE_DECODE_TIMEOUT). */
#define KVN_ERROR_DECODE_TIMEOUT 0x20004B02u
/* The decode needed more memory than its limit (KORVANE_DECODE_MEMORY). */
#define KVN_ERROR_DECODE_MEMORY 0x20004B03u
/* The header claims a picture of more pixels than allowed
 * (KORVANE_DECODE_MAX_PIXELS). */
#define KVN_ERROR_TOO_MANY_PIXELS 0x20004B04u

#endif /* KORVANE_ERRORS_H */
