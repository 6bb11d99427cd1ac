include(${CMAKE_CURRENT_LIST_DIR}/../HeaderOnlyPackage.cmake)
marrowfinch_header_only_package(nlohmann_json::nlohmann_json nlohmann)
