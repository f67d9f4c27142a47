#pragma once
// The dense decompositions of Eigen::MatrixXd that the optimizer uses, compiled once in
// EigenDecompositions.cpp. A source that includes this header instead of the Eigen headers
// calls those compiled instances: each decomposition costs ten to twenty seconds to
// compile with full optimisation, which the units that use one no longer pay. The code and
// its flags are the same, so are the results.
//
// Decompositions of other input types (expressions) are still compiled where they are
// used; evaluate the input into an Eigen::MatrixXd to use the compiled instance.

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Eigen/QR>

extern template class Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>;
extern template Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>&
Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>::compute<Eigen::MatrixXd>(const Eigen::EigenBase<Eigen::MatrixXd>&, int);

extern template class Eigen::ColPivHouseholderQR<Eigen::MatrixXd>;
extern template Eigen::ColPivHouseholderQR<Eigen::MatrixXd>&
Eigen::ColPivHouseholderQR<Eigen::MatrixXd>::compute<Eigen::MatrixXd>(const Eigen::EigenBase<Eigen::MatrixXd>&);

extern template class Eigen::LDLT<Eigen::MatrixXd>;
extern template Eigen::LDLT<Eigen::MatrixXd>& Eigen::LDLT<Eigen::MatrixXd>::compute<Eigen::MatrixXd>(
    const Eigen::EigenBase<Eigen::MatrixXd>&);

extern template class Eigen::LLT<Eigen::MatrixXd>;
extern template Eigen::LLT<Eigen::MatrixXd>& Eigen::LLT<Eigen::MatrixXd>::compute<Eigen::MatrixXd>(
    const Eigen::EigenBase<Eigen::MatrixXd>&);

// Solves with a vector, and the orthogonal factor of a QR decomposition as a matrix.
extern template void Eigen::ColPivHouseholderQR<Eigen::MatrixXd>::_solve_impl<Eigen::VectorXd, Eigen::VectorXd>(
    const Eigen::VectorXd&, Eigen::VectorXd&) const;
extern template void Eigen::LDLT<Eigen::MatrixXd>::_solve_impl<Eigen::VectorXd, Eigen::VectorXd>(
    const Eigen::VectorXd&, Eigen::VectorXd&) const;
extern template void Eigen::HouseholderSequence<Eigen::MatrixXd, Eigen::VectorXd, Eigen::OnTheLeft>::evalTo<
    Eigen::MatrixXd, Eigen::VectorXd>(Eigen::MatrixXd&, Eigen::VectorXd&) const;
