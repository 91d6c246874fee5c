/* How the library's exports are declared on each platform. Installed beside
   COrvQuarnel.h, which includes it. */
#ifndef QUARNEL_PLATFORM_QUARNEL_EXPORT_H
#define QUARNEL_PLATFORM_QUARNEL_EXPORT_H

#if defined(_WIN32)
#  if defined(ORVQUARNEL_BUILDING)
#    define ORVQUARNEL_API __declspec(dllexport)
#  else
#    define ORVQUARNEL_API __declspec(dllimport)
#  endif
#else
#  define ORVQUARNEL_API __attribute__((visibility("default")))
#endif

/* The sizes the host reads back are 32 bits wide on every platform. */
#if defined(_WIN32)
typedef unsigned long QUARNEL_ULONG;
#else
typedef unsigned int QUARNEL_ULONG;
#endif

#endif
