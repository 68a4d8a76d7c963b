# ql_release_key_source(output key_file): writes the source that compiles in
# the publisher's public key, the raw point x || y taken from the DER
# SubjectPublicKeyInfo of an ECDSA P-256 key; with no key file, a source that
# compiles in none. The file is rewritten only when its content changes.
function(ql_release_key_source output key_file)
  if(key_file)
    if(NOT EXISTS "${key_file}")
      message(FATAL_ERROR "QL_RELEASE_KEY: ${key_file} does not exist")
    endif()
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${key_file}")
    file(READ "${key_file}" der HEX)
    # SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING { 04 x y } }
    set(prefix "3059301306072a8648ce3d020106082a8648ce3d03010703420004")
    string(LENGTH "${der}" length)
    string(FIND "${der}" "${prefix}" at)
    if(NOT length EQUAL 182 OR NOT at EQUAL 0)
      message(FATAL_ERROR "QL_RELEASE_KEY: ${key_file} is not an ECDSA P-256 public key in DER form")
    endif()
    string(SUBSTRING "${der}" 54 128 point)
    string(REGEX REPLACE "(..)" "0x\\1," bytes "${point}")
    set(body "    static const unsigned char key[kP256PublicKeySize] = {${bytes}};\n    return key;\n")
  else()
    set(body "    return nullptr;\n")
  endif()
  string(CONCAT source "// Made by the build from QL_RELEASE_KEY.\n#include \"update/ReleaseKey.h\"\n\n"
             "const unsigned char* CompiledReleaseKey()\n{\n${body}}\n")
  file(CONFIGURE OUTPUT "${output}" CONTENT "${source}" @ONLY)
endfunction()
