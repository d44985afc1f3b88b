/* Public type of CSV output. */
#ifndef WMTK_TYPES_CSV_H
#define WMTK_TYPES_CSV_H

#ifdef __cplusplus
extern "C" {
#endif

/* An open output text stream (a C FILE*): made by wmtk_create_file_csv, released by
 * wmtk_close_file_csv. */
typedef void* wmtk_csv_t;

#ifdef __cplusplus
}
#endif

#endif /* WMTK_TYPES_CSV_H */
