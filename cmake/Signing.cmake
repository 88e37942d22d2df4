# Authenticode signing of the launcher after linking.
#
#   include(${PROJECT_SOURCE_DIR}/cmake/Signing.cmake)
#   launcher_sign_executable(<target>)
#
# (The payload folder is checked before the resources are compiled by
# cmake/PayloadCheck.cmake, which add_launcher_executable calls.)
#
# launcher_sign_executable signs <target>'s executable in place right after
# linking (scripts/sign-launcher.sh: SHA-256, one signer, RFC 3161 time stamp)
# and fails the build, deleting the unsigned file, unless the signature is the
# last thing in the file, the header checksum is right and, when trust anchors
# are known, `osslsigncode verify` accepts it. With LAUNCHER_KEEP_UNSIGNED
# the linked file is first copied to <name>-unsigned.exe beside it: the
# signed launcher is that file plus a signature, which
# `verify_launcher.py --unsigned` shows.
#
# Settings (cache variables):
#   LAUNCHER_SIGNING          ON; OFF builds an unsigned launcher and says so
#   LAUNCHER_KEEP_UNSIGNED    OFF; ON keeps the unsigned file as <name>-unsigned.exe
#   LAUNCHER_SIGN_CERT        signer certificate, PEM, chain may follow
#   LAUNCHER_SIGN_KEY         its private key: a PEM file, or a key on a PKCS#11
#                             token or HSM as a pkcs11: URI (RFC 7512, e.g.
#                             'pkcs11:token=Release;object=codesign;type=private').
#                             An encrypted key's password is read from the
#                             environment variable LAUNCHER_SIGN_KEY_PASSWORD,
#                             a token's PIN from LAUNCHER_SIGN_PIN, by the
#                             signing script when it runs; CMake never stores
#                             either (given to cmake, they are refused)
#   LAUNCHER_SIGN_PKCS11_MODULE  the token's PKCS#11 library, for a pkcs11: key
#   LAUNCHER_SIGN_TSA_URL     RFC 3161 time-stamping services, a ;-list tried
#                             in order until one answers
#   LAUNCHER_SIGN_TSA_TIMEOUT the longest one try of a service may take, in
#                             whole seconds (empty: LAUNCHER_SIGN_TSA_TIMEOUT
#                             in the environment of the build, else 15)
#   LAUNCHER_SIGN_TSA_CERTS / LAUNCHER_SIGN_TSA_KEY   or a local time-stamp
#                             authority (certificate chain and key)
#   LAUNCHER_SIGN_CA_FILE / LAUNCHER_SIGN_TSA_CA_FILE  trust anchors for the
#                             check after signing (optional)
# With LAUNCHER_SIGN_CERT empty, a throw-away certificate, a local root and a
# local time-stamp authority are made in <build>/signing-test-pki at build
# time (scripts/make-test-pki.sh): good for the demo and the tests, never for
# a release. The same local authority stamps when neither a TSA URL nor TSA
# files are given.
#
# Beside the signed launcher the build writes its build record and bill of
# materials, the record signed with the same key (cmake/BuildRecord.cmake);
# with LAUNCHER_SIGNING=OFF the record is written unsigned.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/BuildRecord.cmake)

option(LAUNCHER_SIGNING "Sign the launcher after linking (OFF: the launcher is built unsigned)" ON)
option(LAUNCHER_KEEP_UNSIGNED "Keep the unsigned launcher beside the signed one, as <name>-unsigned.exe" OFF)
set(LAUNCHER_SIGN_CERT "" CACHE FILEPATH
    "Code-signing certificate, PEM, chain may follow (empty: a throw-away test certificate)")
# A STRING, not a FILEPATH: CMake would turn a pkcs11: URI into a path.
set(LAUNCHER_SIGN_KEY "" CACHE STRING
    "Private key of LAUNCHER_SIGN_CERT: a PEM file or a pkcs11: URI; an encrypted key's password comes from the environment variable LAUNCHER_SIGN_KEY_PASSWORD, a token's PIN from LAUNCHER_SIGN_PIN, when the build signs")
set(LAUNCHER_SIGN_PKCS11_MODULE "" CACHE FILEPATH "PKCS#11 library of the token that holds LAUNCHER_SIGN_KEY")
set(LAUNCHER_SIGN_TSA_URL "" CACHE STRING "RFC 3161 time-stamping service URLs, a ;-list tried in order")
set(LAUNCHER_SIGN_TSA_TIMEOUT "" CACHE STRING
    "Longest time one try of a time-stamping service may take, whole seconds (empty: 15, or LAUNCHER_SIGN_TSA_TIMEOUT from the environment of the build)")
set(LAUNCHER_SIGN_TSA_CERTS "" CACHE FILEPATH "Local time-stamp authority: certificate chain (PEM)")
set(LAUNCHER_SIGN_TSA_KEY "" CACHE FILEPATH "Local time-stamp authority: private key")
set(LAUNCHER_SIGN_CA_FILE "" CACHE FILEPATH "Trust anchors that the signed launcher must verify against")
set(LAUNCHER_SIGN_TSA_CA_FILE "" CACHE FILEPATH "Trust anchors for the time stamp's chain")

set(_launcher_signing_root ${CMAKE_CURRENT_LIST_DIR}/..)
cmake_path(NORMAL_PATH _launcher_signing_root)

# The throw-away signing setup in the build folder, made once per build tree.
function(_launcher_test_pki out_dir)
  set(dir ${CMAKE_BINARY_DIR}/signing-test-pki)
  if(NOT TARGET launcher_test_pki)
    add_custom_command(
      OUTPUT ${dir}/.complete
      COMMAND ${_launcher_signing_root}/scripts/make-test-pki.sh ${dir}
      DEPENDS ${_launcher_signing_root}/scripts/make-test-pki.sh
      COMMENT "Making a throw-away code-signing certificate and local time-stamp authority"
      VERBATIM)
    add_custom_target(launcher_test_pki DEPENDS ${dir}/.complete)
  endif()
  set(${out_dir} ${dir} PARENT_SCOPE)
endfunction()

function(launcher_sign_executable target)
  # A PIN or password given to cmake would be written to the cache: drop it
  # and stop.
  foreach(secret LAUNCHER_SIGN_PIN LAUNCHER_SIGN_KEY_PASSWORD)
    if(DEFINED CACHE{${secret}})
      unset(${secret} CACHE)
      message(FATAL_ERROR "${secret} was given to cmake and has been removed from the cache: "
                          "set it in the environment of `cmake --build` only, the signing step reads it there")
    endif()
  endforeach()
  set(unsigned_file $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>-unsigned$<TARGET_FILE_SUFFIX:${target}>)
  set(keep_unsigned)
  if(LAUNCHER_KEEP_UNSIGNED)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${unsigned_file}
      COMMAND ${CMAKE_COMMAND} -E echo "kept the unsigned launcher as ${unsigned_file}"
      VERBATIM)
    set(keep_unsigned --remove-on-failure ${unsigned_file})
  endif()
  if(NOT LAUNCHER_SIGNING)
    message(WARNING "LAUNCHER_SIGNING is OFF: ${target} is built UNSIGNED")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E echo "UNSIGNED: $<TARGET_FILE:${target}> is not signed (LAUNCHER_SIGNING=OFF)"
      VERBATIM)
    launcher_build_record(${target} ROUTE none)
    return()
  endif()
  find_program(LAUNCHER_OSSLSIGNCODE osslsigncode)
  if(NOT LAUNCHER_OSSLSIGNCODE)
    message(FATAL_ERROR "osslsigncode not found: install it, or configure with -DLAUNCHER_SIGNING=OFF for an unsigned build")
  endif()

  set(cert ${LAUNCHER_SIGN_CERT})
  set(key "${LAUNCHER_SIGN_KEY}")
  set(pkcs11)
  if(key MATCHES "^pkcs11:")
    if(NOT LAUNCHER_SIGN_PKCS11_MODULE)
      message(FATAL_ERROR "LAUNCHER_SIGN_KEY is a pkcs11: URI: set LAUNCHER_SIGN_PKCS11_MODULE to the token's PKCS#11 library")
    endif()
    if(NOT EXISTS ${LAUNCHER_SIGN_PKCS11_MODULE})
      message(FATAL_ERROR "LAUNCHER_SIGN_PKCS11_MODULE: no such file: ${LAUNCHER_SIGN_PKCS11_MODULE}")
    endif()
    if(key MATCHES "pin-(value|source)=")
      message(FATAL_ERROR "LAUNCHER_SIGN_KEY carries a PIN in its URI, which the cache would keep: "
                          "remove it and set LAUNCHER_SIGN_PIN in the environment of the build")
    endif()
    set(pkcs11 --pkcs11-module ${LAUNCHER_SIGN_PKCS11_MODULE})
  elseif(LAUNCHER_SIGN_PKCS11_MODULE)
    message(FATAL_ERROR "LAUNCHER_SIGN_PKCS11_MODULE is set but LAUNCHER_SIGN_KEY is not a pkcs11: URI")
  elseif(key AND NOT IS_ABSOLUTE "${key}")
    # Relative to where cmake was run, as a FILEPATH setting would be.
    if(DEFINED ENV{PWD})
      cmake_path(ABSOLUTE_PATH key BASE_DIRECTORY "$ENV{PWD}" NORMALIZE)
    else()
      cmake_path(ABSOLUTE_PATH key BASE_DIRECTORY "${CMAKE_BINARY_DIR}" NORMALIZE)
    endif()
  endif()
  set(tsa_certs ${LAUNCHER_SIGN_TSA_CERTS})
  set(tsa_key ${LAUNCHER_SIGN_TSA_KEY})
  set(ca_file ${LAUNCHER_SIGN_CA_FILE})
  set(tsa_ca_file ${LAUNCHER_SIGN_TSA_CA_FILE})
  set(needs_pki OFF)
  if(NOT cert)
    if(key)
      message(FATAL_ERROR "LAUNCHER_SIGN_KEY is set but LAUNCHER_SIGN_CERT is not")
    endif()
    _launcher_test_pki(pki)
    set(cert ${pki}/codesign-chain.pem)
    set(key ${pki}/codesign.key)
    if(NOT ca_file)
      set(ca_file ${pki}/root-ca.crt)
    endif()
    set(needs_pki ON)
    message(STATUS "${target}: signed with a throw-away test certificate (set LAUNCHER_SIGN_CERT for a release)")
  elseif(NOT key)
    message(FATAL_ERROR "LAUNCHER_SIGN_CERT is set but LAUNCHER_SIGN_KEY is not")
  endif()
  if(LAUNCHER_SIGN_TSA_URL)
    set(tsa)
    foreach(url IN LISTS LAUNCHER_SIGN_TSA_URL)
      list(APPEND tsa --tsa-url ${url})
    endforeach()
    # The signing script checks the value.
    if(NOT LAUNCHER_SIGN_TSA_TIMEOUT STREQUAL "")
      list(APPEND tsa --tsa-timeout ${LAUNCHER_SIGN_TSA_TIMEOUT})
    endif()
  else()
    if(NOT (tsa_certs AND tsa_key))
      _launcher_test_pki(pki)
      set(tsa_certs ${pki}/tsa-chain.pem)
      set(tsa_key ${pki}/tsa.key)
      if(NOT tsa_ca_file)
        set(tsa_ca_file ${pki}/root-ca.crt)
      endif()
      if(LAUNCHER_SIGN_CERT)
        message(WARNING "${target}: signed with ${LAUNCHER_SIGN_CERT} but time-stamped by a throw-away local authority: set LAUNCHER_SIGN_TSA_URL for a release")
      else()
        message(STATUS "${target}: time-stamped by a throw-away local authority (set LAUNCHER_SIGN_TSA_URL for a release)")
      endif()
      set(needs_pki ON)
    endif()
    set(tsa --tsa-certs ${tsa_certs} --tsa-key ${tsa_key})
  endif()
  set(trust)
  if(ca_file)
    list(APPEND trust --ca-file ${ca_file})
    if(tsa_ca_file)
      list(APPEND trust --tsa-ca-file ${tsa_ca_file})
    endif()
  endif()
  if(needs_pki)
    add_dependencies(${target} launcher_test_pki)
  endif()

  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${_launcher_signing_root}/scripts/sign-launcher.sh
            --in $<TARGET_FILE:${target}> --cert ${cert} --key "${key}" ${pkcs11} ${tsa} ${trust}
            --remove-on-failure $<TARGET_FILE:${target}> ${keep_unsigned}
    VERBATIM)
  if(NOT LAUNCHER_SIGN_CERT)
    set(route "throw-away test key")
  elseif(pkcs11)
    set(route "PKCS#11 token")
  else()
    set(route "key file")
  endif()
  launcher_build_record(${target} ROUTE ${route} CERT ${cert} KEY "${key}" PKCS11_MODULE "${LAUNCHER_SIGN_PKCS11_MODULE}"
                        TSA_URLS ${LAUNCHER_SIGN_TSA_URL})
endfunction()
