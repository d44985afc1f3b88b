/* Marks the functions the shared library exports; everything else stays hidden. */
#ifndef WMTK_EXPORT_H
#define WMTK_EXPORT_H

#if defined(_WIN32)
#define WMTK_API __declspec(dllexport)
#else
#define WMTK_API __attribute__((visibility("default")))
#endif

#if defined(__GNUC__)
#define WMTK_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define WMTK_PRINTF(fmt_index, first_arg)
#endif

#endif /* WMTK_EXPORT_H */
