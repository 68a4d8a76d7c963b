# ql_release_key_source(output key_files): writes the source that compiles in
# the publisher's public keys (a list of files), each the raw point x || y
# taken from the DER SubjectPublicKeyInfo of an ECDSA P-256 key; with no key
# file, a source that compiles in none. The file is rewritten only when its
# content changes.
function(ql_release_key_source output key_files)
  set(points "")
  set(count 0)
  foreach(key_file IN LISTS key_files)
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
    file(SHA256 "${key_file}" digest)
    string(SUBSTRING "${digest}" 0 16 key_id)
    if("${key_id}" IN_LIST key_ids)
      message(FATAL_ERROR "QL_RELEASE_KEY: ${key_file} is named twice")
    endif()
    list(APPEND key_ids "${key_id}")
    string(SUBSTRING "${der}" 54 128 point)
    string(REGEX REPLACE "(..)" "0x\\1," bytes "${point}")
    string(APPEND points "        // key ${key_id}\n        ${bytes}\n")
    math(EXPR count "${count} + 1")
  endforeach()
  if(count GREATER 0)
    string(CONCAT body "    static const unsigned char points[${count} * kP256PublicKeySize] = {\n${points}    };\n"
           "    return ReleaseKeys{points, ${count}};\n")
  else()
    set(body "    return ReleaseKeys{};\n")
  endif()
  string(CONCAT source "// Made by the build from QL_RELEASE_KEY.\n#include \"update/ReleaseKey.h\"\n\n"
             "ReleaseKeys CompiledReleaseKeys()\n{\n${body}}\n")
  file(CONFIGURE OUTPUT "${output}" CONTENT "${source}" @ONLY)
endfunction()
