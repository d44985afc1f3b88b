/* Macros shared by every public header: exports, printf checks, enumeration bases and the
 * compile-time checks that pin the layout of stored structures. */
#ifndef WMTK_EXPORT_H
#define WMTK_EXPORT_H

/* WMTK_API marks the functions the shared library exports; everything else stays hidden.
 * WMTK_BUILDING_LIBRARY is defined while the kit itself is compiled; a program linking the static
 * objects defines WMTK_STATIC. */
#if defined(WMTK_STATIC)
#define WMTK_API
#elif defined(_WIN32)
#if defined(WMTK_BUILDING_LIBRARY)
#define WMTK_API __declspec(dllexport)
#else
#define WMTK_API __declspec(dllimport)
#endif
#else
#define WMTK_API __attribute__((visibility("default")))
#endif

#if defined(__GNUC__)
#define WMTK_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define WMTK_PRINTF(fmt_index, first_arg)
#endif

/* Enumerations that carry numbers read from devices and files, which may lie outside the list; in
 * C++ they get an int base so that every such number is a valid value of the type. */
#ifdef __cplusplus
#define WMTK_ENUM_BASE : int
#else
#define WMTK_ENUM_BASE
#endif

/* Compile-time check of a stored structure's size or field offset, in C11 and C++ alike. */
#ifdef __cplusplus
#define WMTK_LAYOUT_CHECK(cond, msg) static_assert(cond, msg)
#else
#define WMTK_LAYOUT_CHECK(cond, msg) _Static_assert(cond, msg)
#endif

/* Alignment of a type, for the same checks. */
#ifdef __cplusplus
#define WMTK_ALIGNOF(type) alignof(type)
#else
#define WMTK_ALIGNOF(type) _Alignof(type)
#endif

#endif /* WMTK_EXPORT_H */
