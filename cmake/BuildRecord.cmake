# The build record and bill of materials beside a signed launcher.
#
#   include(${PROJECT_SOURCE_DIR}/cmake/BuildRecord.cmake)
#   launcher_build_record(<target> ROUTE <route> [CERT <pem>] [KEY <key>]
#                         [PKCS11_MODULE <lib>] [TSA_URLS <url>...])
#
# Called by launcher_sign_executable (cmake/Signing.cmake) after its signing
# step, for a target whose payload folder launcher_check_payload has noted.
# Right after the launcher is signed (ROUTE "none": linked unsigned) it
# writes beside it
#   <name>.exe.cdx.json       the CycloneDX bill of materials
#   <name>.exe.intoto.jsonl   the build record: a DSSE envelope with an in-toto
#                             Statement and its SLSA provenance predicate,
#                             signed with the launcher's own key and route
#                             (scripts/sign-record.sh); unsigned, and saying
#                             so, with ROUTE "none"
# (tools/verify/make_record.py). When any of it fails the build fails and the
# launcher is deleted, as when the launcher itself cannot be signed. The
# record and the bill of materials of an earlier build are removed before
# the link, so that none is left beside a launcher it does not describe.
#
# Settings (cache variables):
#   LAUNCHER_SOURCE_REPOSITORY  the repository URL the record names (empty:
#                               the source tree's git remote "origin"; a
#                               local path is never recorded)
#   LAUNCHER_BUILDER_ID         the builder's URI in the record
# The programs that read the payload: the native tools of this build
# (cmake/NativeTools.cmake), or in a project without them LAUNCHER_HZL and
# LAUNCHER_HZL_PROBE.
include_guard(GLOBAL)

set(LAUNCHER_SOURCE_REPOSITORY "" CACHE STRING
    "Repository URL named in the build record (empty: the source tree's git remote origin)")
set(LAUNCHER_BUILDER_ID "urn:tarnwick-launcher:builder:cmake" CACHE STRING
    "URI of the builder named in the build record")
set(_launcher_record_root ${CMAKE_CURRENT_LIST_DIR}/..)
cmake_path(NORMAL_PATH _launcher_record_root)

function(launcher_build_record target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "ROUTE;CERT;KEY;PKCS11_MODULE" "TSA_URLS")
  get_target_property(payload ${target} LAUNCHER_PAYLOAD_DIR)
  if(NOT payload)
    message(FATAL_ERROR "launcher_build_record(${target}): no payload folder noted (launcher_check_payload)")
  endif()
  get_target_property(demo ${target} LAUNCHER_DEMO_PAYLOAD)
  if(COMMAND launcher_native_tool)
    launcher_native_tool(hzl hzl)
    launcher_native_tool(probe hzl-probe)
  else()
    set(hzl ${LAUNCHER_HZL})
    set(probe ${LAUNCHER_HZL_PROBE})
    if(NOT hzl OR NOT probe)
      message(FATAL_ERROR "launcher_build_record(${target}): set LAUNCHER_HZL and LAUNCHER_HZL_PROBE")
    endif()
  endif()
  if(NOT LAUNCHER_PYTHON)
    include(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Python.cmake)
  endif()
  set(tool ${_launcher_record_root}/tools/verify/make_record.py)
  set(exe $<TARGET_FILE:${target}>)
  set(record ${exe}.intoto.jsonl)
  set(sbom ${exe}.cdx.json)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}-record)
  set(failure --remove-on-failure ${exe} --remove-on-failure ${record} --remove-on-failure ${sbom})

  # The toolchain and the settings that change the launcher's bytes.
  if(CMAKE_CXX_COMPILER)
    set(compiler ${CMAKE_CXX_COMPILER})
  else()
    set(compiler ${CMAKE_C_COMPILER})
  endif()
  set(programs --program compiler=${compiler} --program "resource compiler=${CMAKE_RC_COMPILER}"
               --program "build system=${CMAKE_COMMAND}")
  if(NOT ARG_ROUTE STREQUAL "none")
    list(APPEND programs --program "signing=${LAUNCHER_OSSLSIGNCODE}")
  endif()
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  set(settings)
  foreach(name CMAKE_TOOLCHAIN_FILE CMAKE_BUILD_TYPE LAUNCHER_SOURCE_DATE_EPOCH LAUNCHER_DEMO_FULL_SIZE
               CMAKE_C_FLAGS CMAKE_CXX_FLAGS CMAKE_RC_FLAGS CMAKE_EXE_LINKER_FLAGS
               CMAKE_C_FLAGS_${config} CMAKE_CXX_FLAGS_${config} CMAKE_EXE_LINKER_FLAGS_${config})
    if(DEFINED ${name})
      list(APPEND settings --setting "${name}=${${name}}")
    endif()
  endforeach()
  set(signing --signing-route ${ARG_ROUTE})
  if(ARG_CERT)
    list(APPEND signing --certificate ${ARG_CERT})
  endif()
  foreach(url IN LISTS ARG_TSA_URLS)
    list(APPEND signing --tsa-url ${url})
  endforeach()
  set(demo_option)
  if(demo)
    set(demo_option --demo-payload)
  endif()

  # The record names the source's commit and whether its tree was clean. When
  # either changes (a commit that touches nothing the launcher is made of), the
  # launcher is linked again (to the same bytes) and signed, and so the record
  # beside it never names a source state that it was not made in.
  set(state ${work}/source-state)
  add_custom_target(${target}_source_state
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DSTATE=${state}
            "-DNAMED=${LAUNCHER_SOURCE_REPOSITORY} ${LAUNCHER_BUILDER_ID}"
            -P ${_launcher_record_root}/cmake/SourceState.cmake
    BYPRODUCTS ${state}
    VERBATIM)
  add_dependencies(${target} ${target}_source_state)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${state})

  add_custom_command(TARGET ${target} PRE_LINK
    COMMAND ${LAUNCHER_PYTHON} ${tool} started ${work}/started --stale ${record} --stale ${sbom}
    VERBATIM)
  set(make_step
    COMMAND ${LAUNCHER_PYTHON} ${tool} make --launcher ${exe} --payload ${payload} ${demo_option}
            --source ${PROJECT_SOURCE_DIR} --hzl ${hzl} --probe ${probe} --work ${work} --sbom ${sbom}
            ${programs} ${settings} ${signing} --builder-id ${LAUNCHER_BUILDER_ID}
            "--repository=${LAUNCHER_SOURCE_REPOSITORY}" --started ${work}/started ${failure})
  if(ARG_ROUTE STREQUAL "none")
    add_custom_command(TARGET ${target} POST_BUILD
      ${make_step}
      COMMAND ${LAUNCHER_PYTHON} ${tool} envelope --work ${work} --out ${record} ${failure}
      VERBATIM)
    return()
  endif()
  set(module)
  if(ARG_PKCS11_MODULE)
    set(module --pkcs11-module ${ARG_PKCS11_MODULE})
  endif()
  # The key stays one argument: a pkcs11: URI holds semicolons.
  add_custom_command(TARGET ${target} POST_BUILD
    ${make_step}
    COMMAND ${_launcher_record_root}/scripts/sign-record.sh --in ${work}/statement.pae --out ${work}/statement.sig
            --cert ${ARG_CERT} --key "${ARG_KEY}" ${module} ${failure}
    COMMAND ${LAUNCHER_PYTHON} ${tool} envelope --work ${work} --out ${record} --signature ${work}/statement.sig
            --cert ${ARG_CERT} ${failure}
    VERBATIM)
endfunction()
