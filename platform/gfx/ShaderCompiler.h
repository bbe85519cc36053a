#pragma once
// Pixel shaders written in HLSL for the DX9 pixel-shader model, compiled without a
// device: glslang's HLSL front end makes SPIR-V, SPIRV-Cross turns it into GLSL 3.30 for
// the GL back end and reports the float constants of the shader's globals by name.
#include "platform/gfx/Types.h"

#include <string>
#include <vector>

namespace gfx {

// A compiled pixel shader: GLSL source plus what the device needs to feed it.
struct CompiledShader {
    struct Input {
        std::string name;      // the GLSL name of the varying
        std::string semantic;  // its HLSL semantic ("TEXCOORD0", "COLOR0", ...), upper case
        int components = 4;
    };
    struct Constant {
        std::string name;     // the HLSL name
        std::string uniform;  // the GLSL uniform it became
    };
    std::string glsl;
    std::vector<Input> inputs;
    std::vector<Constant> constants;  // float constants only
    std::vector<std::string> samplers;  // GLSL sampler uniforms; all read stage 0's texture
};

// The profile the compile targets (what the program logs with a compile failure).
const char* pixelShaderProfile();

// Compiles entry point `entry` of HLSL source text; `name` is the file name the messages
// use. Ok, or Fail with the compiler's messages in errors.
Result compilePixelShader(const std::string& source, const std::string& name,
                          const std::string& entry, CompiledShader& out, std::string& errors);

}  // namespace gfx
