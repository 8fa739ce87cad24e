# quorvel_proto_library(<target> PROTO_ROOT <dir> PROTOS <file>...)
#
# Generates C++ messages and gRPC stubs from .proto files at build time, into the
# build tree only, and compiles them into the static library <target>. Import paths
# are relative to PROTO_ROOT, and so are the generated headers: a file
# <root>/vesk/common/v1/common.proto is included as "vesk/common/v1/common.pb.h".
# Generated code is not ours to keep warning-free, so it builds without -Werror.
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_program(QUORVEL_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

function(quorvel_proto_library target)
  cmake_parse_arguments(ARG "" "PROTO_ROOT" "PROTOS" ${ARGN})
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(generated "")
  foreach(proto IN LISTS ARG_PROTOS)
    get_filename_component(abs "${proto}" ABSOLUTE BASE_DIR "${ARG_PROTO_ROOT}")
    file(RELATIVE_PATH rel "${ARG_PROTO_ROOT}" "${abs}")
    string(REGEX REPLACE "\\.proto$" "" stem "${rel}")
    set(outputs
        "${out_dir}/${stem}.pb.cc" "${out_dir}/${stem}.pb.h"
        "${out_dir}/${stem}.grpc.pb.cc" "${out_dir}/${stem}.grpc.pb.h")
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
      COMMAND protobuf::protoc
              "--proto_path=${ARG_PROTO_ROOT}" "--proto_path=${Protobuf_INCLUDE_DIRS}"
              "--cpp_out=${out_dir}" "--grpc_out=${out_dir}"
              "--plugin=protoc-gen-grpc=${QUORVEL_GRPC_CPP_PLUGIN}"
              "${abs}"
      DEPENDS "${abs}" protobuf::protoc
      COMMENT "Generating C++ from ${rel}"
      VERBATIM)
    list(APPEND generated ${outputs})
  endforeach()
  add_library(${target} STATIC ${generated})
  target_include_directories(${target} SYSTEM PUBLIC "${out_dir}")
  target_link_libraries(${target} PUBLIC protobuf::libprotobuf gRPC::grpc++)
endfunction()
