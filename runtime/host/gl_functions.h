// The OpenGL 3.3 core functions the presenter uses, looked up at run time (no GL loader library).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::runtime::gl {

using GLenum = unsigned int;
using GLuint = unsigned int;
using GLint = int;
using GLsizei = int;
using GLfloat = float;
using GLbitfield = unsigned int;
using GLchar = char;
using GLboolean = unsigned char;

inline constexpr GLenum kColorBufferBit = 0x00004000;
inline constexpr GLenum kTriangles = 0x0004;
inline constexpr GLenum kTexture2D = 0x0DE1;
inline constexpr GLenum kTexture0 = 0x84C0;
inline constexpr GLenum kTextureMinFilter = 0x2801;
inline constexpr GLenum kTextureMagFilter = 0x2800;
inline constexpr GLenum kTextureWrapS = 0x2802;
inline constexpr GLenum kTextureWrapT = 0x2803;
inline constexpr GLint kNearest = 0x2600;
inline constexpr GLint kClampToEdge = 0x812F;
inline constexpr GLint kRgba8 = 0x8058;
inline constexpr GLenum kRgba = 0x1908;
inline constexpr GLenum kUnsignedByte = 0x1401;
inline constexpr GLenum kUnpackAlignment = 0x0CF5;
inline constexpr GLenum kPackAlignment = 0x0D05;
inline constexpr GLenum kVertexShader = 0x8B31;
inline constexpr GLenum kFragmentShader = 0x8B30;
inline constexpr GLenum kCompileStatus = 0x8B81;
inline constexpr GLenum kLinkStatus = 0x8B82;

// Process-wide function pointers, filled by load_gl_functions (again by every presenter that opens).
extern void (*Viewport)(GLint, GLint, GLsizei, GLsizei);
extern void (*ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
extern void (*Clear)(GLbitfield);
extern void (*GenTextures)(GLsizei, GLuint*);
extern void (*DeleteTextures)(GLsizei, const GLuint*);
extern void (*BindTexture)(GLenum, GLuint);
extern void (*ActiveTexture)(GLenum);
extern void (*TexParameteri)(GLenum, GLenum, GLint);
extern void (*TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
extern void (*TexSubImage2D)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*);
extern void (*PixelStorei)(GLenum, GLint);
extern void (*ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
extern void (*DrawArrays)(GLenum, GLint, GLsizei);
extern void (*GenVertexArrays)(GLsizei, GLuint*);
extern void (*BindVertexArray)(GLuint);
extern void (*DeleteVertexArrays)(GLsizei, const GLuint*);
extern GLuint (*CreateShader)(GLenum);
extern void (*ShaderSource)(GLuint, GLsizei, const GLchar* const*, const GLint*);
extern void (*CompileShader)(GLuint);
extern void (*GetShaderiv)(GLuint, GLenum, GLint*);
extern void (*GetShaderInfoLog)(GLuint, GLsizei, GLsizei*, GLchar*);
extern void (*DeleteShader)(GLuint);
extern GLuint (*CreateProgram)();
extern void (*AttachShader)(GLuint, GLuint);
extern void (*LinkProgram)(GLuint);
extern void (*GetProgramiv)(GLuint, GLenum, GLint*);
extern void (*GetProgramInfoLog)(GLuint, GLsizei, GLsizei*, GLchar*);
extern void (*UseProgram)(GLuint);
extern void (*DeleteProgram)(GLuint);
extern GLint (*GetUniformLocation)(GLuint, const GLchar*);
extern void (*Uniform1i)(GLint, GLint);

}  // namespace kv::runtime::gl

namespace kv::runtime {

/// Looks a GL function up by name; null when the driver lacks it.
using GlLookup = void* (*)(const char* name);

/// SDL_GL_GetProcAddress: the lookup the presenter passes.
void* gl_proc_address(const char* name);

/// Fills every GL function pointer through `lookup`, in a fixed order; null when all 31 were found, else the
/// name of the first one missing (those after it are not looked up).
const char* load_gl_functions(GlLookup lookup);

/// The names looked up, in lookup order.
const char* const* gl_function_names(std::size_t& count);

}  // namespace kv::runtime
