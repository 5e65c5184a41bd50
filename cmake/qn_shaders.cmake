# qn_embed_shaders(<target> <table> FOLDER <dir> [EXCLUDE <prefix...>]): compiles each GLSL program
# of the folder (.vert, .frag, .comp, but those whose file name starts with an EXCLUDE prefix) to
# SPIR-V in the build tree and embeds them, under their file names, into one table of the target:
# `extern const GpuShaderTable <table>`, which the target's code hands to the GPU layer. Includes
# resolve from the folder itself; each program depends on exactly the files it includes (glslang's
# depfile), so an edit rebuilds the programs that read it and the table of their own library. The
# SPIR-V files join the global property QN_SPIRV_FILES, which the GPU tests check with spirv-val.
find_program(QN_GLSLANG glslangValidator REQUIRED)
function(qn_embed_shaders target table)
  cmake_parse_arguments(S "" "FOLDER" "EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${S_FOLDER}/*.vert ${S_FOLDER}/*.frag ${S_FOLDER}/*.comp)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/shaders)
  set(files "")
  set(names "")
  foreach(source ${sources})
    get_filename_component(name ${source} NAME)
    set(excluded 0)
    foreach(prefix ${S_EXCLUDE})
      string(FIND "${name}" "${prefix}" at)
      if(at EQUAL 0)
        set(excluded 1)
      endif()
    endforeach()
    if(excluded)
      continue()
    endif()
    set(spv ${out}/${name}.spv)
    if(QN_SHARE_FROM)
      # Only the table is copied; the GPU tests' spirv-val reads the normal build's programs.
      file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${spv})
      list(APPEND files ${QN_SHARE_FROM}/${rel})
      list(APPEND names ${name})
      continue()
    endif()
    # --quiet: glslang names every file it compiles; only its errors are worth a line.
    add_custom_command(OUTPUT ${spv}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
      COMMAND ${QN_GLSLANG} -V --quiet --target-env vulkan1.3 --depfile ${spv}.d -o ${spv} ${source}
      DEPENDS ${source}
      DEPFILE ${spv}.d
      COMMENT "glslangValidator ${name}"
      VERBATIM)
    list(APPEND files ${spv})
    list(APPEND names ${name})
  endforeach()
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/${table}.cpp)
  if(QN_SHARE_FROM)
    qn_copy_shared(${cpp})
    target_sources(${target} PRIVATE ${cpp})
    set_property(GLOBAL APPEND PROPERTY QN_SPIRV_FILES ${files})
    return()
  endif()
  qn_shared_outputs(${cpp})
  add_custom_command(OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${cpp} -DTABLE=${table} "-DNAMES=${names}" "-DFILES=${files}"
            -P ${PROJECT_SOURCE_DIR}/tools/embed_spirv.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/tools/embed_spirv.cmake
    COMMENT "embedding the SPIR-V of ${table}"
    VERBATIM)
  target_sources(${target} PRIVATE ${cpp})
  set_property(GLOBAL APPEND PROPERTY QN_SPIRV_FILES ${files})
endfunction()
