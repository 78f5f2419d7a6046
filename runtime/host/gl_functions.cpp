// The OpenGL 3.3 core functions the presenter uses, looked up at run time through SDL.
#include "runtime/host/gl_functions.h"

#include <SDL3/SDL.h>

#include <iterator>

namespace kv::runtime::gl {

// Defines the OpenGL entry points as null pointers and fills them from a lookup that the caller
// passes in. `load_gl_functions` first resolves every string of `kNames` into a local array and
// only then assigns the pointers in the same order, so a missing function leaves the earlier
// pointer values untouched. Until one load has succeeded the pointers are null and must not be
// called.
void (*Viewport)(GLint, GLint, GLsizei, GLsizei) = nullptr;
void (*ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
void (*Clear)(GLbitfield) = nullptr;
void (*GenTextures)(GLsizei, GLuint*) = nullptr;
void (*DeleteTextures)(GLsizei, const GLuint*) = nullptr;
void (*BindTexture)(GLenum, GLuint) = nullptr;
void (*ActiveTexture)(GLenum) = nullptr;
void (*TexParameteri)(GLenum, GLenum, GLint) = nullptr;
void (*TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*) = nullptr;
void (*TexSubImage2D)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*) = nullptr;
void (*PixelStorei)(GLenum, GLint) = nullptr;
void (*ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) = nullptr;
void (*DrawArrays)(GLenum, GLint, GLsizei) = nullptr;
void (*GenVertexArrays)(GLsizei, GLuint*) = nullptr;
void (*BindVertexArray)(GLuint) = nullptr;
void (*DeleteVertexArrays)(GLsizei, const GLuint*) = nullptr;
GLuint (*CreateShader)(GLenum) = nullptr;
void (*ShaderSource)(GLuint, GLsizei, const GLchar* const*, const GLint*) = nullptr;
void (*CompileShader)(GLuint) = nullptr;
void (*GetShaderiv)(GLuint, GLenum, GLint*) = nullptr;
void (*GetShaderInfoLog)(GLuint, GLsizei, GLsizei*, GLchar*) = nullptr;
void (*DeleteShader)(GLuint) = nullptr;
GLuint (*CreateProgram)() = nullptr;
void (*AttachShader)(GLuint, GLuint) = nullptr;
void (*LinkProgram)(GLuint) = nullptr;
void (*GetProgramiv)(GLuint, GLenum, GLint*) = nullptr;
void (*GetProgramInfoLog)(GLuint, GLsizei, GLsizei*, GLchar*) = nullptr;
void (*UseProgram)(GLuint) = nullptr;
void (*DeleteProgram)(GLuint) = nullptr;
GLint (*GetUniformLocation)(GLuint, const GLchar*) = nullptr;
void (*Uniform1i)(GLint, GLint) = nullptr;

}  // namespace kv::runtime::gl

namespace kv::runtime {
namespace {

// The position of a name decides which pointer gets its address: `kNames[4]`, "glDeleteTextures",
// goes to the fifth `assign` in `load_gl_functions`. Moving a name here alone still compiles but
// puts addresses into pointers of other signatures.
constexpr const char* kNames[] = {
    "glViewport",           "glClearColor",        "glClear",         "glGenTextures",     "glDeleteTextures",
    "glBindTexture",        "glActiveTexture",     "glTexParameteri", "glTexImage2D",      "glTexSubImage2D",
    "glPixelStorei",        "glReadPixels",        "glDrawArrays",    "glGenVertexArrays", "glBindVertexArray",
    "glDeleteVertexArrays", "glCreateShader",      "glShaderSource",  "glCompileShader",   "glGetShaderiv",
    "glGetShaderInfoLog",   "glDeleteShader",      "glCreateProgram", "glAttachShader",    "glLinkProgram",
    "glGetProgramiv",       "glGetProgramInfoLog", "glUseProgram",    "glDeleteProgram",   "glGetUniformLocation",
    "glUniform1i"};

// `F` is deduced from the target, so the cast takes that pointer's exact signature. Nothing checks
// that the address belongs to that function; the matching order is the only guarantee.
template <typename F>
void assign(F& target, void* address) {
  target = reinterpret_cast<F>(address);
}

}  // namespace

// SDL returns a generic function pointer, cast here to fit `GlLookup`. SDL needs a current OpenGL
// context for this lookup, so the context must be created first.
void* gl_proc_address(const char* name) { return reinterpret_cast<void*>(SDL_GL_GetProcAddress(name)); }

// The returned array is static, so it stays valid for the whole run; `count` is output only.
const char* const* gl_function_names(std::size_t& count) {
  count = std::size(kNames);
  return kNames;
}

const char* load_gl_functions(GlLookup lookup) {
  // Addresses are held here until all are known, which keeps a failed load from leaving a mix of
  // old and new pointers.
  void* found[std::size(kNames)] = {};
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    found[i] = lookup(kNames[i]);
    if (found[i] == nullptr) return kNames[i];
  }
  // The 31 assignments use up indices 0 to 30. A new function needs its pointer, its name and its
  // `assign`, the last two at the same position.
  std::size_t i = 0;
  assign(gl::Viewport, found[i++]);
  assign(gl::ClearColor, found[i++]);
  assign(gl::Clear, found[i++]);
  assign(gl::GenTextures, found[i++]);
  assign(gl::DeleteTextures, found[i++]);
  assign(gl::BindTexture, found[i++]);
  assign(gl::ActiveTexture, found[i++]);
  assign(gl::TexParameteri, found[i++]);
  assign(gl::TexImage2D, found[i++]);
  assign(gl::TexSubImage2D, found[i++]);
  assign(gl::PixelStorei, found[i++]);
  assign(gl::ReadPixels, found[i++]);
  assign(gl::DrawArrays, found[i++]);
  assign(gl::GenVertexArrays, found[i++]);
  assign(gl::BindVertexArray, found[i++]);
  assign(gl::DeleteVertexArrays, found[i++]);
  // `i` is 16 here, matching "glCreateShader" at `kNames[16]`.
  assign(gl::CreateShader, found[i++]);
  assign(gl::ShaderSource, found[i++]);
  assign(gl::CompileShader, found[i++]);
  assign(gl::GetShaderiv, found[i++]);
  assign(gl::GetShaderInfoLog, found[i++]);
  assign(gl::DeleteShader, found[i++]);
  assign(gl::CreateProgram, found[i++]);
  assign(gl::AttachShader, found[i++]);
  assign(gl::LinkProgram, found[i++]);
  assign(gl::GetProgramiv, found[i++]);
  assign(gl::GetProgramInfoLog, found[i++]);
  assign(gl::UseProgram, found[i++]);
  assign(gl::DeleteProgram, found[i++]);
  assign(gl::GetUniformLocation, found[i++]);
  assign(gl::Uniform1i, found[i++]);
  return nullptr;
}

}  // namespace kv::runtime
