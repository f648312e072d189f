/* img.h: read and write 3D survey images, and read the station position,
 * Compass plot and CMAP text formats.
 *
 * Open a file with img_open_survey, call img_read_item until it returns
 * IMG_ITEM_STOP or IMG_ITEM_BAD, then img_close. Failures are reported by
 * the result (null handle, IMG_ITEM_BAD, 0) with the reason in img_errno.
 * Usable from C and C++.
 */
#ifndef IMG_H
#define IMG_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A point in metres: x east, y north, z up. */
typedef struct {
    double x, y, z;
} img_point;

/* Item codes returned by img_read_item and taken by img_write_item. */
#define IMG_ITEM_BAD -2
#define IMG_ITEM_STOP -1
#define IMG_ITEM_MOVE 0
#define IMG_ITEM_LINE 1
#define IMG_ITEM_LABEL 3
#define IMG_ITEM_XSECT 4
#define IMG_ITEM_XSECT_END 5
#define IMG_ITEM_ERROR_INFO 6

/* Station flag: the station has no name. */
#define IMG_STN_FLAG_UNNAMED 0x20
/* Cross-section flag: the last cross-section of a run. */
#define IMG_XSECT_FLAG_LAST 0x01

/* Header flag of the writer: the image is an extended elevation. */
#define IMG_FLAG_EXTENDED_ELEVATION 0x80

/* The formats the library reads; a reading handle's version tells which (img_format_of). */
typedef enum {
    IMG_FORMAT_3D = 0,         /* the binary image in any version, and its early text form */
    IMG_FORMAT_POS,            /* station position list */
    IMG_FORMAT_PLT,            /* Compass plot file */
    IMG_FORMAT_CMAP_STATIONS,  /* CMAP station list */
    IMG_FORMAT_CMAP_SHOTS      /* CMAP shot list */
} img_format;

typedef enum {
    IMG_NONE = 0,
    IMG_FILENOTFOUND,
    IMG_OUTOFMEMORY,
    IMG_CANTOPENOUT,
    IMG_BADFORMAT,
    IMG_DIRECTORY,
    IMG_READERROR,
    IMG_WRITEERROR,
    IMG_TOONEW
} img_errcode;

typedef struct img {
    char *label;                /* label of the item just read; points into label_buf */
    int flags;                  /* flags of the item just read */
    char *title;
    char *cs;                   /* coordinate system (version 8), or null */
    char *datestamp;            /* the header's date text, as read */
    time_t datestamp_numeric;   /* the same as a time, or -1 */
    char separator;             /* between the levels of a station name */
    time_t date1, date2;        /* survey date range; both 0: no date */
    double l, r, u, d;          /* passage dimensions in metres; negative: not measured */
    int n_legs;                 /* error information of one traverse */
    double length;
    double E, H, V;
    char *filename_opened;
    int is_extended_elevation;
    int style;                  /* leg style: -1 not set, 0 default, 1 to 4 others */
    FILE *fh;
    int (*close_func)(FILE *);  /* closes fh in img_close; null leaves it open */
    char *label_buf;
    size_t buf_len;
    size_t label_len;
    int fRead;                  /* 1 reading, 0 writing */
    long start;                 /* offset of the first item */
    int version;
    char *survey;               /* survey filter prefix followed by ".", or null */
    size_t survey_len;
    int pending;                /* reader state carried between reads */
    img_point mv;
    time_t olddate1, olddate2;  /* writer: dates last written */
    int oldstyle;               /* writer: style last written */
    /* early binary reader state */
    int64_t opt_lookahead;
    img_point pt;
} img;

/* The library is built with its internals hidden: what is declared from here
 * on is all that a shared build exports. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* The last error of any library call. */
extern img_errcode img_errno;
/* The version the writer produces: 0 and 1 give 1, 9 and above give 8. */
extern unsigned int img_output_version;

img *img_open_survey(const char *fnm, const char *survey);
img *img_read_stream_survey(FILE *stream, int (*close_func)(FILE *),
                            const char *fnm, const char *survey);
int img_read_item(img *pimg, img_point *p);
int img_rewind(img *pimg);
int img_close(img *pimg);

img *img_open_write_cs(const char *fnm, const char *title, const char *cs, int flags);
img *img_write_stream(FILE *stream, int (*close_func)(FILE *),
                      const char *title, const char *cs, int flags);
void img_write_item(img *pimg, int code, int flags, const char *s,
                    double x, double y, double z);
void img_write_errors(img *pimg, int n_legs, double length,
                      double E, double H, double V);

img_errcode img_error(void);

/* The format that a reading handle of this version reads. */
img_format img_format_of(int version);
/* The endings of file names, without the dot and in lower case, separated by blanks, that make
 * the library read a file as one of the text formats whatever its bytes: "pos plt plf ...". */
const char *img_text_endings(void);
/* 1 when the library reads a file of this name as a text format whatever its bytes, else 0
 * (its bytes decide). */
int img_name_is_text(const char *fnm);

/* For a handle of the text formats (version 0 and below): the line, counted from 1, that holds
 * the last byte the reader took, so after a read that failed, the line that did not read; a
 * line ends at a line feed, a carriage return, or both. When start is not null it gets the
 * stream offset of that line's first byte. 0 for the binary formats and for a stream that
 * cannot seek. The stream's position is left as it was. */
long img_text_line(img *pimg, long *start);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif
