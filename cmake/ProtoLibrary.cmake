# Compiles schema files into a library of message classes and, when SERVICES
# names a second target, a library of the service classes and stubs that
# protoc-gen-pelrpc makes beside them, over the RPC runtime.
#
#   pelmora_add_proto_library(<target> PROTOS <file.proto>... [SERVICES <services-target>]
#                             [LINKS <targets>...])
#
# Users of the messages alone (the simulated instrument) link <target> and so
# need nothing of the RPC runtime.
#
# Each file is named by its path below the root of PELMORA_PROTO_ROOTS that
# holds it, so it registers with the protobuf runtime under that name, and its
# generated headers are included the same way ("API/Message/X.pb.h").
#
# Generated message code registers itself from static initialisers that
# nothing references, so a plain static archive would lose it at link time:
# <target> is an interface that links the archive <target>_code whole.

set(PELMORA_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
file(MAKE_DIRECTORY "${PELMORA_GENERATED_DIR}")

function(pelmora_add_proto_library target)
  cmake_parse_arguments(ARG "" "SERVICES" "PROTOS;LINKS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pelmora_add_proto_library(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()

  set(include_args)
  foreach(root IN LISTS PELMORA_PROTO_ROOTS)
    list(APPEND include_args "-I${root}")
  endforeach()

  set(plugin_args)
  set(plugin_depends)
  if(ARG_SERVICES)
    set(plugin_args
      "--plugin=protoc-gen-pelrpc=$<TARGET_FILE:protoc-gen-pelrpc>"
      "--pelrpc_out=${PELMORA_GENERATED_DIR}")
    set(plugin_depends protoc-gen-pelrpc)
  endif()

  set(message_sources)
  set(service_sources)
  foreach(proto IN LISTS ARG_PROTOS)
    get_filename_component(proto "${proto}" ABSOLUTE)
    set(relative)
    foreach(root IN LISTS PELMORA_PROTO_ROOTS)
      file(RELATIVE_PATH candidate "${root}" "${proto}")
      if(NOT candidate MATCHES "^\\.\\./")
        set(relative "${candidate}")
        break()
      endif()
    endforeach()
    if(NOT relative)
      message(FATAL_ERROR "${proto} lies under no schema root")
    endif()

    string(REGEX REPLACE "\\.proto$" "" stem "${relative}")
    set(outputs "${PELMORA_GENERATED_DIR}/${stem}.pb.cc" "${PELMORA_GENERATED_DIR}/${stem}.pb.h")
    list(APPEND message_sources ${outputs})
    if(ARG_SERVICES)
      set(service_outputs "${PELMORA_GENERATED_DIR}/${stem}.pelrpc.cc" "${PELMORA_GENERATED_DIR}/${stem}.pelrpc.h")
      list(APPEND outputs ${service_outputs})
      list(APPEND service_sources ${service_outputs})
    endif()

    add_custom_command(
      OUTPUT ${outputs}
      COMMAND protobuf::protoc ${include_args}
              "--cpp_out=${PELMORA_GENERATED_DIR}" ${plugin_args} "${proto}"
      DEPENDS "${proto}" protobuf::protoc ${plugin_depends}
      COMMENT "Compiling ${relative}"
      VERBATIM)
  endforeach()

  add_library(${target}_code STATIC ${message_sources})
  target_include_directories(${target}_code PUBLIC "${PELMORA_GENERATED_DIR}")
  target_link_libraries(${target}_code PUBLIC protobuf::libprotobuf ${ARG_LINKS})
  # Generated code is not ours to warn about.
  target_compile_options(${target}_code PRIVATE -w)

  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}_code>")

  if(ARG_SERVICES)
    add_library(${ARG_SERVICES} STATIC ${service_sources})
    target_link_libraries(${ARG_SERVICES} PUBLIC ${target} pelrpc)
    target_compile_options(${ARG_SERVICES} PRIVATE -w)
  endif()
endfunction()
