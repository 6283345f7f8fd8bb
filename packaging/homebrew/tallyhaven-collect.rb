# Homebrew formula of tallyhaven-collect. Until releases carry tarballs it
# builds the tip of the git repository: brew install --HEAD (see the README).
class TallyhavenCollect < Formula
  desc "Pushes App Store Connect and Google Play data to TallyHaven"
  homepage "https://tallyhaven.com"
  license "MIT"
  head "https://github.com/tallyhaven/tallyhaven-collect.git", branch: "main"

  depends_on "ca-certificates" => :build # its bundle is built into the program
  depends_on "cmake" => :build
  depends_on "nlohmann-json" => :build
  depends_on "pkgconf" => :build
  depends_on "curl" # built with OpenSSL, unlike the curl of macOS
  depends_on "libzip"
  depends_on "openssl@3"
  depends_on "tomlplusplus"
  depends_on "utf8proc"

  uses_from_macos "zlib"

  def install
    args = %W[
      -DTALLYHAVEN_TESTS=OFF
      -DTALLYHAVEN_BENCH=OFF
      -DTALLYHAVEN_ROOTS_PEM=#{Formula["ca-certificates"].pkgetc}/cert.pem
      -DTALLYHAVEN_BASH_COMPLETION_DIR=#{bash_completion.relative_path_from(prefix)}
      -DTALLYHAVEN_ZSH_COMPLETION_DIR=#{zsh_completion.relative_path_from(prefix)}
      -DTALLYHAVEN_FISH_COMPLETION_DIR=#{fish_completion.relative_path_from(prefix)}
    ]
    system "cmake", "-S", ".", "-B", "build", *args, *std_cmake_args
    system "cmake", "--build", "build"
    # The program, its man page in man1, the three completions and the docs.
    system "cmake", "--install", "build", "--strip"
    # The launchd agents to copy into ~/Library/LaunchAgents, and the
    # sample report that the test below pushes.
    (doc/"examples").install "examples/launchd", "examples/push"
  end

  def caveats
    <<~EOS
      Agents that run the App Store and Google Play syncs daily and a watch
      folder all along are in:
        #{doc}/examples/launchd
      Copy one to ~/Library/LaunchAgents and start it with:
        launchctl bootstrap gui/$(id -u) ~/Library/LaunchAgents/com.tallyhaven.apple-sync.plist
    EOS
  end

  test do
    assert_match(/^tallyhaven-collect \d+\.\d+\.\d+$/, shell_output("#{bin}/tallyhaven-collect version"))

    # A dry run needs no token and no server: the payload lands in
    # tallyhaven-dry-run/ of the current folder and nothing is sent.
    (testpath/"collector.toml").write "state_file = \"state.json\"\n"
    system bin/"tallyhaven-collect", "--config", testpath/"collector.toml", "--dry-run",
           "push", doc/"examples/push/tallyhaven_2024-05.csv", "--kind", "tallyhaven_csv", "--period", "2024-05"
    assert_path_exists testpath/"tallyhaven-dry-run/requests.jsonl"
    refute_path_exists testpath/"state.json"
  end
end
