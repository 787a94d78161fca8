// The console's view of pictures in the agent's messages: each PNG file in
// base64 is saved in a folder and replaced in the printed line by its path
// and size, so a person driving the server sees what the agent saw.
#pragma once

#include <mutex>
#include <string>

namespace standin {

class PictureSaver {
 public:
  explicit PictureSaver(std::string folder) : folder_(std::move(folder)) {}

  // The line with every base64 PNG replaced by "<picture PATH, N bytes>";
  // pictures that cannot be saved are replaced by "<picture not saved: WHY>".
  std::string apply(const std::string& line);

 private:
  std::mutex mu_;  // lines come from the server's threads
  std::string folder_;
  int next_ = 1;
};

}  // namespace standin
