# The Wi-Fi access point role: the access point and its network responders.
add_library(linkwarden_wifi STATIC
  ${CMAKE_CURRENT_LIST_DIR}/WifiResponders.cpp ${CMAKE_CURRENT_LIST_DIR}/WifiResponders.h
  ${CMAKE_CURRENT_LIST_DIR}/WifiAccessPoint.cpp ${CMAKE_CURRENT_LIST_DIR}/WifiAccessPoint.h)
target_include_directories(linkwarden_wifi PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(linkwarden_wifi PUBLIC wilcport unitcore message carddev Qt6::Core)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../tests/wifi/CMakeLists.txt)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../tests/wifi ${CMAKE_CURRENT_BINARY_DIR}/tests/wifi)
endif()
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../fuzz/CMakeLists.txt)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../fuzz ${CMAKE_CURRENT_BINARY_DIR}/fuzz-wifi)
endif()
