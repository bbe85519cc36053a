/*
 * Turns the HLSL source of a pixel shader into GLSL 3.30 text in two stages: glslang parses and
 * links it into SPIR-V, then SPIRV-Cross rewrites that SPIR-V as GLSL. The second stage also gives
 * uniform blocks, samplers and inputs generated names and records them in the CompiledShader, so
 * the caller can bind them by name without parsing the text. A stage that fails leaves its message
 * in the error string and ends the work, and the caller then gets an empty CompiledShader.
 */
#include "platform/gfx/ShaderCompiler.h"

// Debian's glslang is built with its HLSL front end; its header shows the HLSL options
// only when told so.
#ifndef ENABLE_HLSL
#define ENABLE_HLSL 1
#endif
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_cross_c.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace gfx {

namespace {

// The messages glslangValidator's "-D -V --hlsl-dx9-compatible" asks for, so that a
// shader file behaves here as it does with that tool.
constexpr auto kMessages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules |
                                                    EShMsgReadHlsl | EShMsgHlslDX9Compatible);

// SPIR-V of a fragment entry point; false with the compiler's messages.
bool compileToSpirv(const std::string& source, const std::string& name, const std::string& entry,
                    std::vector<unsigned>& spirv, std::string& errors) {
    // glslang's process-wide tables must exist before the first TShader is made. Threads that
    // arrive together wait here until one of them has finished the set-up.
    static std::once_flag started;
    std::call_once(started, [] { glslang::InitializeProcess(); });
    glslang::TShader shader(EShLangFragment);
    // The shader keeps these pointers instead of copying the text, so the three locals, and the
    // strings behind them, must live until parse has run.
    const char* text = source.c_str();
    const int length = static_cast<int>(source.size());
    const char* fileName = name.c_str();
    shader.setStringsWithLengthsAndNames(&text, &length, &fileName, 1);
    shader.setEntryPoint(entry.c_str());
    shader.setEnvInput(glslang::EShSourceHlsl, EShLangFragment, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    // Keeps each input's semantic in the SPIR-V: the vertex stage feeds inputs by it.
    shader.setEnvTargetHlslFunctionality1();
    if (!shader.parse(GetDefaultResources(), 100, false, kMessages)) {
        errors = shader.getInfoLog();
        return false;
    }
    // Declared after the shader so that it is destroyed first: a TProgram refers to the shaders
    // added to it, and glslang wants them to outlive it.
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(kMessages) || !program.mapIO()) {
        errors = std::string(shader.getInfoLog()) + program.getInfoLog();
        return false;
    }
    glslang::SpvOptions options;
    options.disableOptimizer = true;
    glslang::GlslangToSpv(*program.getIntermediate(EShLangFragment), spirv, &options);
    return true;
}

// Everything SPIRV-Cross hands out in translate (parsed code, compiler, resource lists, strings)
// belongs to the context and goes with it. Early returns therefore need no other clean-up.
struct ContextDeleter {
    void operator()(spvc_context_s* c) const { spvc_context_destroy(c); }
};

// HLSL semantics ignore case, so "TexCoord0" and "TEXCOORD0" must compare equal. A null string
// gives an empty one, and the unsigned char cast keeps toupper defined for negative chars.
std::string upper(const char* s) {
    std::string r = s ? s : "";
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// Both results are set before the call, so if it fails without writing them the caller's loop sees
// an empty list.
const spvc_reflected_resource* resourceList(spvc_resources resources, spvc_resource_type type,
                                            size_t* count) {
    const spvc_reflected_resource* list = nullptr;
    *count = 0;
    spvc_resources_get_resource_list_for_type(resources, type, &list, count);
    return list;
}

// True for a plain float only: a float4 fails on vector size 4, a float4x4 on its columns, a
// float[3] on its one array dimension.
bool isFloatScalar(spvc_type t) {
    return spvc_type_get_basetype(t) == SPVC_BASETYPE_FP32 && spvc_type_get_vector_size(t) == 1 &&
           spvc_type_get_columns(t) == 1 && spvc_type_get_num_array_dimensions(t) == 0;
}

// GLSL 3.30 from SPIR-V, with our own names for the globals, samplers and inputs.
bool translate(const std::vector<unsigned>& spirv, CompiledShader& out, std::string& errors) {
    spvc_context raw = nullptr;
    if (spvc_context_create(&raw) != SPVC_SUCCESS) {
        errors = "SPIRV-Cross: no context";
        return false;
    }
    std::unique_ptr<spvc_context_s, ContextDeleter> context(raw);
    spvc_parsed_ir ir = nullptr;
    spvc_compiler compiler = nullptr;
    // The compiler is created only if parsing succeeded, and it takes over the parsed code, so ir
    // is not to be used after this.
    if (spvc_context_parse_spirv(raw, spirv.data(), spirv.size(), &ir) != SPVC_SUCCESS ||
        spvc_context_create_compiler(raw, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                     &compiler) != SPVC_SUCCESS) {
        errors = spvc_context_get_last_error_string(raw);
        return false;
    }
    spvc_compiler_options options = nullptr;
    spvc_compiler_create_compiler_options(compiler, &options);
    spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 330);
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_VULKAN_SEMANTICS, SPVC_FALSE);
    // The globals become a plain uniform struct, each member settable by name.
    spvc_compiler_options_set_bool(
        options, SPVC_COMPILER_OPTION_GLSL_EMIT_UNIFORM_BUFFER_AS_PLAIN_UNIFORMS, SPVC_TRUE);
    spvc_compiler_install_compiler_options(compiler, options);

    spvc_resources resources = nullptr;
    spvc_compiler_create_shader_resources(compiler, &resources);
    size_t n = 0;
    const spvc_reflected_resource* list = resourceList(resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &n);
    for (size_t i = 0; i < n; ++i) {
        const std::string block = "cvnGlobals" + std::to_string(i);
        spvc_compiler_set_name(compiler, list[i].id, block.c_str());
        // Set and binding numbers are Vulkan's way of finding resources. GLSL 3.30 has no binding
        // qualifier of its own, so the names set here are the handle.
        spvc_compiler_unset_decoration(compiler, list[i].id, SpvDecorationBinding);
        spvc_compiler_unset_decoration(compiler, list[i].id, SpvDecorationDescriptorSet);
        spvc_type type = spvc_compiler_get_type_handle(compiler, list[i].base_type_id);
        for (unsigned m = 0; m < spvc_type_get_num_member_types(type); ++m) {
            spvc_type member = spvc_compiler_get_type_handle(compiler, spvc_type_get_member_type(type, m));
            const char* name = spvc_compiler_get_member_name(compiler, list[i].base_type_id, m);
            // A float called gain in the first block is recorded as "gain" with the GLSL path
            // "cvnGlobals0.gain". Members of other types stay in the shader but get no entry.
            if (name && *name && isFloatScalar(member))
                out.constants.push_back({name, block + "." + name});
        }
    }
    list = resourceList(resources, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, &n);
    for (size_t i = 0; i < n; ++i) {
        const std::string name = "cvnSampler" + std::to_string(i);
        spvc_compiler_set_name(compiler, list[i].id, name.c_str());
        spvc_compiler_unset_decoration(compiler, list[i].id, SpvDecorationBinding);
        spvc_compiler_unset_decoration(compiler, list[i].id, SpvDecorationDescriptorSet);
        // Entry i is always "cvnSampler" followed by i, in the order SPIRV-Cross lists the
        // samplers.
        out.samplers.push_back(name);
    }
    list = resourceList(resources, SPVC_RESOURCE_TYPE_STAGE_INPUT, &n);
    for (size_t i = 0; i < n; ++i) {
        CompiledShader::Input input;
        input.name = "cvnIn" + std::to_string(i);
        input.semantic =
            upper(spvc_compiler_get_decoration_string(compiler, list[i].id, SpvDecorationHlslSemanticGOOGLE));
        spvc_type type = spvc_compiler_get_type_handle(compiler, list[i].type_id);
        // Lets through float to float4, so components is 1 to 4. By now constants and samplers may
        // be filled in; compilePixelShader clears them when this fails.
        if (spvc_type_get_basetype(type) != SPVC_BASETYPE_FP32 ||
            spvc_type_get_num_array_dimensions(type) != 0 || spvc_type_get_columns(type) != 1) {
            errors = "pixel shader input " + input.semantic + " is not a float vector";
            return false;
        }
        input.components = static_cast<int>(spvc_type_get_vector_size(type));
        spvc_compiler_set_name(compiler, list[i].id, input.name.c_str());
        // GLSL 3.30 matches the stages' varyings by name, not by location.
        spvc_compiler_unset_decoration(compiler, list[i].id, SpvDecorationLocation);
        out.inputs.push_back(input);
    }
    const char* glsl = nullptr;
    // Names, decorations and options shape the text as it is generated, so every change to them
    // has to come before this call.
    if (spvc_compiler_compile(compiler, &glsl) != SPVC_SUCCESS) {
        errors = spvc_context_get_last_error_string(raw);
        return false;
    }
    // Copies the text, since glsl points into memory that the context frees on return.
    out.glsl = glsl;
    return true;
}

}  // namespace

const char* pixelShaderProfile() {
    return "ps_3_0";
}

Result compilePixelShader(const std::string& source, const std::string& name,
                          const std::string& entry, CompiledShader& out, std::string& errors) {
    // Clearing both first lets a caller reuse them. After success errors is still empty, because
    // the compiler's log is copied only on failure.
    out = CompiledShader();
    errors.clear();
    std::vector<unsigned> spirv;
    if (!compileToSpirv(source, name, entry, spirv, errors)) return Fail;
    if (!translate(spirv, out, errors)) {
        out = CompiledShader();
        return Fail;
    }
    return Ok;
}

}  // namespace gfx
