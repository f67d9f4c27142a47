/*
 * Emits the code of the dense MatrixXd decompositions that the header declares extern. The two
 * lists must match: an extern declaration without its definition here can leave a caller
 * unresolved at link time.
 */
#include "opt/common/EigenDecompositions.h"

template class Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>;
// Instantiating a class covers its ordinary members but not its member templates, so compute is
// named separately for a MatrixXd input, here and for each class below.
template Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>&
Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>::compute<Eigen::MatrixXd>(const Eigen::EigenBase<Eigen::MatrixXd>&, int);

template class Eigen::ColPivHouseholderQR<Eigen::MatrixXd>;
template Eigen::ColPivHouseholderQR<Eigen::MatrixXd>&
Eigen::ColPivHouseholderQR<Eigen::MatrixXd>::compute<Eigen::MatrixXd>(const Eigen::EigenBase<Eigen::MatrixXd>&);

template class Eigen::LDLT<Eigen::MatrixXd>;
template Eigen::LDLT<Eigen::MatrixXd>& Eigen::LDLT<Eigen::MatrixXd>::compute<Eigen::MatrixXd>(
    const Eigen::EigenBase<Eigen::MatrixXd>&);

template class Eigen::LLT<Eigen::MatrixXd>;
template Eigen::LLT<Eigen::MatrixXd>& Eigen::LLT<Eigen::MatrixXd>::compute<Eigen::MatrixXd>(
    const Eigen::EigenBase<Eigen::MatrixXd>&);

// Also a member template: evaluating solve() with a VectorXd right-hand side ends here.
template void Eigen::ColPivHouseholderQR<Eigen::MatrixXd>::_solve_impl<Eigen::VectorXd, Eigen::VectorXd>(
    const Eigen::VectorXd&, Eigen::VectorXd&) const;
template void Eigen::LDLT<Eigen::MatrixXd>::_solve_impl<Eigen::VectorXd, Eigen::VectorXd>(const Eigen::VectorXd&,
                                                                                          Eigen::VectorXd&) const;
template void Eigen::HouseholderSequence<Eigen::MatrixXd, Eigen::VectorXd, Eigen::OnTheLeft>::evalTo<
    Eigen::MatrixXd, Eigen::VectorXd>(Eigen::MatrixXd&, Eigen::VectorXd&) const;
