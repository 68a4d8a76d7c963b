# ql_deps_prefix(TARGET): QL_DEPS, the prefix of the static third-party
# libraries that scripts/build-deps builds for TARGET (linux, windows-x86_64
# or windows-i686). Unless given, it is TARGET's folder in the same cache as
# the script's: $QL_DEPS_CACHE, else ~/.cache/qlupdater-deps.
function(ql_deps_prefix target)
  if(QL_DEPS)
    return()
  endif()
  if(NOT "$ENV{QL_DEPS_CACHE}" STREQUAL "")
    set(cache "$ENV{QL_DEPS_CACHE}")
  elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(cache "$ENV{XDG_CACHE_HOME}/qlupdater-deps")
  else()
    set(cache "$ENV{HOME}/.cache/qlupdater-deps")
  endif()
  set(QL_DEPS "${cache}/${target}" CACHE PATH
    "Prefix of the static third-party libraries (scripts/build-deps ${target})" FORCE)
endfunction()
