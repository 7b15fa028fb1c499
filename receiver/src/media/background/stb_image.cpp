// The picture decoder's one implementation unit, for PNG and BMP (JPEG goes
// through libjpeg-turbo). It copies zero bytes from a null pointer on empty
// PNG chunks, which is harmless; the build exempts this file from that one
// sanitizer check.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#include <stb_image.h>
