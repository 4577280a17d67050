# kestrune_version_block(TARGET name [FILE_DESCRIPTION text] [FILE_VERSION a.b.c.d]
#                        [PRODUCT_VERSION a.b.c.d] [COMPANY_NAME text] [INTERNAL_NAME text]
#                        [LEGAL_COPYRIGHT text] [ORIGINAL_FILENAME name] [PRODUCT_NAME text]
#                        [COMMENTS text] [LEGAL_TRADEMARKS text] [PRIVATE_BUILD text]
#                        [SPECIAL_BUILD text])
#
# Embeds a version block (fixed version record and the twelve standard
# strings, language 0409 code page 1200) in a program or shared library, in
# the ELF section ".kestrune_verinfo" that CFileVersionInfo reads back.
# Every program and library of the product calls it once, after its
# add_executable/add_library (and after setting OUTPUT_NAME, if it does):
#
#   kestrune_version_block(TARGET kestrunempipe)
#
# Unset arguments take the product's values: version KESTRUNE_FILE_VERSION,
# product name "Kestrune", the module's known description, OriginalFileName
# the built file's name and InternalName the target's name. Static and
# object libraries carry no block of their own (the programs that link them
# do); for them the call does nothing.

set(KESTRUNE_FILE_VERSION "1.8.1.604" CACHE STRING
    "File and product version in the version block of every program and library")

# Descriptions of the product's modules.
set(_kestrune_version_description_kestrune "Kestrune Vardemi")
set(_kestrune_version_description_kestrunempipe "Kestrune Vardemi")
set(_kestrune_version_description_kestruneprop "Kestrune Prop Extension")
set(_kestrune_version_description_kestrunemenu "Kestrune Context Menu Extension")
set(_kestrune_version_description_kestrunefoldericon "Kestrune Folder Icon Extension")
set(_kestrune_version_description_kestrunefsd "Kestrune File System Driver")
set(_kestrune_version_description_kestrunefd "Kestrune Virtual Disk Driver")
set(_kestrune_version_description_kestrune-crashbox "Kestrune Crash Report")
set(_kestrune_version_description_kestrune-reg "Kestrune Registry Tool")
set(_kestrune_version_description_kestrune-phone "Kestrune Phone Simulator Tool")
set(_kestrune_version_description_kestrune-shell "Kestrune Shell Extension Host")
set(_kestrune_version_description_kestrunefeed "Kestrune Feed Component")
set(_kestrune_version_description_conasim "Kestrune Phone Simulator")
set(_kestrune_version_description_kestrune-settings "Kestrune Settings Tool")
set(_kestrune_version_description_kestrune-engine "Kestrune Drive Engine")

function(kestrune_version_block)
  set(_strings FILE_DESCRIPTION COMPANY_NAME INTERNAL_NAME LEGAL_COPYRIGHT ORIGINAL_FILENAME
               PRODUCT_NAME COMMENTS LEGAL_TRADEMARKS PRIVATE_BUILD SPECIAL_BUILD)
  cmake_parse_arguments(V "" "TARGET;FILE_VERSION;PRODUCT_VERSION;${_strings}" "" ${ARGN})
  if(NOT V_TARGET OR NOT TARGET ${V_TARGET})
    message(FATAL_ERROR "kestrune_version_block: TARGET must name a target (got '${V_TARGET}')")
  endif()
  if(V_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kestrune_version_block: unknown arguments ${V_UNPARSED_ARGUMENTS}")
  endif()

  get_target_property(_type ${V_TARGET} TYPE)
  get_target_property(_name ${V_TARGET} OUTPUT_NAME)
  if(NOT _name)
    set(_name ${V_TARGET})
  endif()
  if(_type STREQUAL "EXECUTABLE")
    set(_filetype app)
    set(_file "${_name}${CMAKE_EXECUTABLE_SUFFIX}")
  elseif(_type STREQUAL "SHARED_LIBRARY" OR _type STREQUAL "MODULE_LIBRARY")
    set(_filetype dll)
    get_target_property(_prefix ${V_TARGET} PREFIX)
    get_target_property(_suffix ${V_TARGET} SUFFIX)
    if(_prefix STREQUAL "_prefix-NOTFOUND")
      set(_prefix ${CMAKE_SHARED_LIBRARY_PREFIX})
    endif()
    if(_suffix STREQUAL "_suffix-NOTFOUND")
      if(_type STREQUAL "MODULE_LIBRARY")
        set(_suffix ${CMAKE_SHARED_MODULE_SUFFIX})
      else()
        set(_suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
      endif()
    endif()
    set(_file "${_prefix}${_name}${_suffix}")
  else()
    return()
  endif()

  if(NOT V_FILE_VERSION)
    set(V_FILE_VERSION ${KESTRUNE_FILE_VERSION})
  endif()
  if(NOT V_PRODUCT_VERSION)
    set(V_PRODUCT_VERSION ${V_FILE_VERSION})
  endif()
  if(NOT DEFINED V_FILE_DESCRIPTION)
    if(DEFINED _kestrune_version_description_${V_TARGET})
      set(V_FILE_DESCRIPTION "${_kestrune_version_description_${V_TARGET}}")
    else()
      set(V_FILE_DESCRIPTION "Kestrune Vardemi")
    endif()
  endif()
  foreach(_pair "COMPANY_NAME=Kestrune" "INTERNAL_NAME=${V_TARGET}"
                "LEGAL_COPYRIGHT=Copyright (C) Kestrune" "ORIGINAL_FILENAME=${_file}"
                "PRODUCT_NAME=Kestrune" "COMMENTS=" "LEGAL_TRADEMARKS=" "PRIVATE_BUILD="
                "SPECIAL_BUILD=")
    string(FIND "${_pair}" "=" _eq)
    string(SUBSTRING "${_pair}" 0 ${_eq} _key)
    math(EXPR _from "${_eq} + 1")
    string(SUBSTRING "${_pair}" ${_from} -1 _default)
    if(NOT DEFINED V_${_key})
      set(V_${_key} "${_default}")
    endif()
  endforeach()

  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${V_TARGET}_version_block.c)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND kestrune-verblock --out ${_out} --type ${_filetype}
            --file-version ${V_FILE_VERSION} --product-version ${V_PRODUCT_VERSION}
            "CompanyName=${V_COMPANY_NAME}"
            "FileDescription=${V_FILE_DESCRIPTION}"
            "FileVersion=${V_FILE_VERSION}"
            "InternalName=${V_INTERNAL_NAME}"
            "LegalCopyright=${V_LEGAL_COPYRIGHT}"
            "OriginalFileName=${V_ORIGINAL_FILENAME}"
            "ProductName=${V_PRODUCT_NAME}"
            "ProductVersion=${V_PRODUCT_VERSION}"
            "Comments=${V_COMMENTS}"
            "LegalTrademarks=${V_LEGAL_TRADEMARKS}"
            "PrivateBuild=${V_PRIVATE_BUILD}"
            "SpecialBuild=${V_SPECIAL_BUILD}"
    DEPENDS kestrune-verblock
    COMMENT "Version block of ${V_TARGET}"
    VERBATIM)
  target_sources(${V_TARGET} PRIVATE ${_out})
endfunction()

# The product files: every program and shared library of the build that
# lands in bin/, except tests (kestrune_add_test), test helpers (all their
# sources in a tests/ or testing/ folder) and benchmarks (bench/). At the
# end of the configuration they go to KESTRUNE_PRODUCT_LIST, one
# "path<TAB>target<TAB>type" a line, where a test checks that each carries
# its block.
set(KESTRUNE_PRODUCT_LIST ${CMAKE_BINARY_DIR}/kestrune-product-files.txt)

function(_kestrune_is_test_helper target out)
  get_target_property(_test ${target} KESTRUNE_TEST_PROGRAM)
  get_target_property(_dir ${target} SOURCE_DIR)
  set(${out} TRUE PARENT_SCOPE)
  set(_bench ${CMAKE_SOURCE_DIR}/bench)
  cmake_path(IS_PREFIX _bench "${_dir}" NORMALIZE _in_bench)
  if(_test OR _in_bench)
    return()
  endif()
  get_target_property(_sources ${target} SOURCES)
  set(_own 0)
  foreach(_s IN LISTS _sources)
    if(_s MATCHES "^\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH _s BASE_DIRECTORY ${_dir} NORMALIZE)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${_s}" _generated)
    if(_generated)
      continue()
    endif()
    math(EXPR _own "${_own} + 1")
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_s})
    if(NOT _rel MATCHES "(^|/)(tests|testing)/")
      set(${out} FALSE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  if(_own EQUAL 0)
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(_kestrune_product_targets dir out)
  set(_found)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    get_target_property(_excluded ${_t} EXCLUDE_FROM_ALL)
    if(_excluded OR NOT _type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    _kestrune_is_test_helper(${_t} _helper)
    if(NOT _helper)
      list(APPEND _found ${_t})
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_d IN LISTS _subdirs)
    _kestrune_product_targets(${_d} _sub)
    list(APPEND _found ${_sub})
  endforeach()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

function(_kestrune_write_product_list)
  _kestrune_product_targets(${CMAKE_SOURCE_DIR} _targets)
  set(_content "")
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    string(APPEND _content "$<TARGET_FILE:${_t}>\t${_t}\t${_type}\n")
  endforeach()
  file(GENERATE OUTPUT ${KESTRUNE_PRODUCT_LIST} CONTENT "${_content}")
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _kestrune_write_product_list)
